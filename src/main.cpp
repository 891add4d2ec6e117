// The desktop application's entry.
#include "shell/gtk/app.h"
#include "shell/restart.h"

int main(int argc, char** argv) {
  quarn::remember_command_line(argc, argv);
  quarn::gtk::run();
}
