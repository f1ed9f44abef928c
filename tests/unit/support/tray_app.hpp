// An application built with the program's own builder, over the fake backend.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/runner.hpp"
#include "shell/fake/fake.hpp"

// Builds the app through make_builder, with a one-pixel opaque black icon unless with_icon is
// false. The calls recorded during the build are cleared, so a test sees only those it causes
// itself.
inline shell::App build_like_runner(std::vector<std::string> args = {}, bool with_icon = true) {
  shell::AppContext ctx;
  ctx.product_name = "Rolodeck";
  ctx.version = "2.0.6";
  ctx.identifier = "app.rolodeck.Rolodeck";
  ctx.args = std::move(args);
  if (with_icon) ctx.default_window_icon = shell::Icon{1, 1, {0, 0, 0, 255}};
  auto app = shell::build(rolodeck::app::make_builder({"Rolodeck", "https://www.icloud.com/contacts"}), std::move(ctx));
  EXPECT_TRUE(app);
  shell::fake::clear_calls();
  return *app;
}
