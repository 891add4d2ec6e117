#pragma once
// Ownership of GObject references.
#include <glib-object.h>
#include <memory>

namespace quarn::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace quarn::gtk
