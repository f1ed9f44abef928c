// Typed GLib callbacks: a handler is written with its real data type as its
// last parameter (WindowData*, a record of its own, or an id), and the C
// callback GLib calls, with a gpointer there, is made from the handler's type.
// So no handler turns a gpointer into its record by hand.
//
//   gboolean on_delete(GtkWidget*, GdkEvent*, WindowData* w);
//   connect<&on_delete>(w->window, "delete-event", w);
//   g_timeout_add(ms, callback<&on_tick>(), to_pointer(w->id));
#pragma once

#include <glib-object.h>

#include <cstddef>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

namespace shell::gtk {

namespace callbacks {

template <class F>
struct Traits;
template <class R, class... A>
struct Traits<R (*)(A...)> {
  static_assert(sizeof...(A) >= 1, "a callback's last parameter is its data");
  static constexpr std::size_t arity = sizeof...(A);
  using Result = R;
  using Args = std::tuple<A...>;
  using Data = std::tuple_element_t<sizeof...(A) - 1, Args>;
};

// Data goes through the gpointer as a pointer, or as a number (an id) that fits one.
template <class T>
constexpr bool fits_pointer = std::is_pointer_v<T> || (std::is_integral_v<T> && sizeof(T) <= sizeof(gsize));

template <class T>
T from_pointer(gpointer p) {
  static_assert(fits_pointer<T>);
  if constexpr (std::is_pointer_v<T>) return static_cast<T>(p);
  else return static_cast<T>(GPOINTER_TO_SIZE(p));
}

template <auto Handler, class R, class Data, class... Front>
struct Trampoline {
  static R call(Front... front, gpointer data) { return Handler(front..., from_pointer<Data>(data)); }
};

template <auto Handler, std::size_t... I>
constexpr auto make(std::index_sequence<I...>) {
  using T = Traits<decltype(Handler)>;
  return &Trampoline<Handler, typename T::Result, typename T::Data,
                     std::tuple_element_t<I, typename T::Args>...>::call;
}

}  // namespace callbacks

// The handler's data type (its last parameter).
template <auto Handler>
using DataOf = typename callbacks::Traits<decltype(Handler)>::Data;

// The value as the gpointer a GLib call passes on.
template <class T>
gpointer to_pointer(T value) {
  static_assert(callbacks::fits_pointer<T>);
  if constexpr (std::is_pointer_v<T>) return const_cast<std::remove_const_t<std::remove_pointer_t<T>>*>(value);
  else return GSIZE_TO_POINTER(static_cast<gsize>(value));
}

// The C callback for Handler: the same parameters, its data as a gpointer.
template <auto Handler>
constexpr auto callback() {
  return callbacks::make<Handler>(std::make_index_sequence<callbacks::Traits<decltype(Handler)>::arity - 1>{});
}

// Connects Handler to the instance's signal, with data that outlives the
// connection (disconnected by whoever owns the data, as before).
template <auto Handler>
gulong connect(gpointer instance, const char* signal, DataOf<Handler> data) {
  return g_signal_connect(instance, signal, G_CALLBACK(callback<Handler>()), to_pointer(data));
}

// Connects Handler with a record that the connection owns: freed when the
// connection goes (its instance finalised, or the handler disconnected).
template <auto Handler, class T = std::remove_pointer_t<DataOf<Handler>>>
gulong connect_owned(gpointer instance, const char* signal, std::unique_ptr<T> data) {
  static_assert(std::is_same_v<T*, DataOf<Handler>>);
  return g_signal_connect_data(instance, signal, G_CALLBACK(callback<Handler>()), data.release(),
                               +[](gpointer p, GClosure*) { delete static_cast<T*>(p); }, GConnectFlags{});
}

}  // namespace shell::gtk
