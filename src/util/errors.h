#pragma once
#include <stdexcept>
#include <string>

namespace quarn {

// "Is a directory (os error 21)": the text of a failed system call as it is shown inside error strings.
std::string os_error_text(int errno_value);

// A fault the program cannot recover from (a poisoned lock). Inside a task command the task ends
// without answering; inside an inline command the program ends.
struct Unrecoverable : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace quarn
