// The GTK backend's ownership and callback helpers on plain GObjects: each
// reference taken is given back exactly once, and a handler gets the data it
// was connected with, of its own type.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>

#include "shell/gtk/gref.hpp"
#include "shell/gtk/signals.hpp"

namespace shell::gtk {
namespace {

// Whether the object has been finalised, through a weak reference.
struct Watched {
  explicit Watched(GObject* object) {
    g_object_weak_ref(object, +[](gpointer p, GObject*) { *static_cast<bool*>(p) = true; }, &gone);
  }
  bool gone = false;
};

guint refs(gpointer object) { return G_OBJECT(object)->ref_count; }

TEST(GRef, AdoptingSinksAFloatingReferenceAndTakesAFullOneAsItIs) {
  auto* floating = G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
  auto* full = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  Watched floating_watch(floating), full_watch(full);
  {
    auto a = GRef<GObject>::adopt(floating);
    auto b = GRef<GObject>::adopt(full);
    EXPECT_FALSE(g_object_is_floating(floating));
    EXPECT_EQ(refs(floating), 1u);
    EXPECT_EQ(refs(full), 1u);
  }
  EXPECT_TRUE(floating_watch.gone);
  EXPECT_TRUE(full_watch.gone);
}

TEST(GRef, SharingAddsAReferenceAndMovingKeepsOne) {
  auto* object = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
  Watched watch(object);
  {
    auto shared = GRef<GObject>::share(object);
    EXPECT_EQ(refs(object), 2u);
    GRef<GObject> moved = std::move(shared);
    EXPECT_FALSE(shared);
    EXPECT_EQ(moved.get(), object);
    GRef<GObject> assigned;
    assigned = std::move(moved);
    EXPECT_EQ(refs(object), 2u);
    assigned.reset();
    EXPECT_FALSE(assigned);
    EXPECT_EQ(refs(object), 1u);
  }
  EXPECT_FALSE(watch.gone);  // the caller's own reference is still there
  g_object_unref(object);
  EXPECT_TRUE(watch.gone);
}

struct Record {
  int notified = 0;
  static int freed;
  ~Record() { ++freed; }
};
int Record::freed = 0;

void on_activate(GSimpleAction*, GVariant*, Record* r) { ++r->notified; }

std::uint64_t seen_id = 0;
void on_activate_id(GSimpleAction*, GVariant*, std::uint64_t id) { seen_id = id; }

gboolean add_one(int* n) {
  ++*n;
  return G_SOURCE_REMOVE;
}

TEST(Signals, HandlersGetTheirTypedDataAndDisconnectByIt) {
  auto action = GRef<GSimpleAction>::adopt(g_simple_action_new("a", nullptr));
  Record r;
  connect<&on_activate>(action.get(), "activate", &r);
  connect<&on_activate_id>(action.get(), "activate", std::uint64_t{0x1234'5678'9abcULL});
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(r.notified, 1);
  EXPECT_EQ(seen_id, 0x1234'5678'9abcULL);
  // A record freed before its object disconnects by its own address.
  EXPECT_EQ(g_signal_handlers_disconnect_by_data(action.get(), &r), 1u);
  g_action_activate(G_ACTION(action.get()), nullptr);
  EXPECT_EQ(r.notified, 1);
}

TEST(Signals, AnOwnedRecordGoesWithItsObject) {
  Record::freed = 0;
  GSimpleAction* action = g_simple_action_new("a", nullptr);
  auto owned = std::make_unique<Record>();
  auto* record = owned.get();
  connect_owned<&on_activate>(action, "activate", std::move(owned));
  g_action_activate(G_ACTION(action), nullptr);
  EXPECT_EQ(record->notified, 1);
  EXPECT_EQ(Record::freed, 0);
  g_object_unref(action);
  EXPECT_EQ(Record::freed, 1);
}

TEST(Signals, ACallbackForASourceTakesItsData) {
  int n = 0;
  GSourceFunc fn = callback<&add_one>();
  EXPECT_EQ(fn(&n), G_SOURCE_REMOVE);
  EXPECT_EQ(n, 1);
}

}  // namespace
}  // namespace shell::gtk
