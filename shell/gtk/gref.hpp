// One reference to a GObject, held by a record across calls and given back
// when the holder goes. Values that live in one scope use g_autoptr instead.
#pragma once

#include <glib-object.h>

#include <utility>

namespace shell::gtk {

template <class T>
class GRef {
 public:
  GRef() = default;
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GRef& operator=(GRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GRef() { reset(); }

  // Takes over the reference the caller owns (what a *_new, *_get_sync or
  // *_finish call returns). A floating reference is sunk, so that the holder
  // owns a full one; a full one is taken as it is.
  static GRef adopt(T* object) {
    if (object != nullptr && g_object_is_floating(object)) g_object_ref_sink(object);
    return GRef(object);
  }
  // A reference of its own to an object someone else owns.
  static GRef share(T* object) {
    if (object != nullptr) g_object_ref(object);
    return GRef(object);
  }

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Gives the reference back now (the object may live on with other owners).
  void reset() { reset(nullptr); }

 private:
  explicit GRef(T* object) : object_(object) {}
  void reset(T* object) {
    if (T* old = std::exchange(object_, object)) g_object_unref(old);
  }

  T* object_ = nullptr;
};

}  // namespace shell::gtk
