/*
 * Opens a native folder chooser without blocking and reports the outcome through a callback.
 * pick_folder builds the dialog and a heap-allocated PendingPick that owns both the dialog
 * reference and the callback. Its pointer travels as the response handler's data. on_response
 * takes it back into a unique_ptr, reads the folder on accept, destroys the dialog and then calls
 * done.
 */
#include "hosts/desktop/folder_picker.h"

#include <memory>

#include "hosts/desktop/gobject_ptr.h"

namespace quarn::gtk {

namespace {

struct PendingPick {
  GObjectPtr<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<PendingPick> pick(static_cast<PendingPick*>(data));
  // Disconnected before anything else, so no later response can reach the pick that this function
  // frees on return.
  g_signal_handlers_disconnect_by_data(dialog, data);
  std::optional<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      chosen = name;
      g_free(name);
    }
  }
  gtk_native_dialog_destroy(dialog);
  // done runs last, after the dialog is destroyed, with nothing on cancel or when no filename came
  // back.
  pick->done(std::move(chosen));
}

}  // namespace

void pick_folder(GtkWindow* parent, const std::optional<std::string>& default_path,
                 std::function<void(std::optional<std::string>)> done) {
  auto pick = std::make_unique<PendingPick>();
  pick->dialog.reset(
      gtk_file_chooser_native_new("Choose a folder", parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  pick->done = std::move(done);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(pick->dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (default_path && !default_path->empty()) gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(pick->dialog.get()), TRUE);
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(pick->dialog.get());
  // The pending pick owns the dialog until the one response arrives.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pick.release());
  gtk_native_dialog_show(dialog);
}

}  // namespace quarn::gtk
