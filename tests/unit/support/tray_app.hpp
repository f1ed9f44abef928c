// An application built the way the runner builds it, over the fake backend.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "shell/fake/fake.hpp"
#include "tray/tray_shell.hpp"
#include "tray/window_state.hpp"

inline shell::App build_like_runner(std::vector<std::string> args = {}, bool with_icon = true) {
  shell::Builder b;
  rolodeck::tray::register_tray_shell(b);
  b.on_window_event = rolodeck::tray::on_window_event;
  shell::AppContext ctx;
  ctx.product_name = "Rolodeck";
  ctx.version = "2.0.6";
  ctx.identifier = "app.rolodeck.Rolodeck";
  ctx.args = std::move(args);
  if (with_icon) ctx.default_window_icon = shell::Icon{1, 1, {0, 0, 0, 255}};
  auto app = shell::build(std::move(b), std::move(ctx));
  EXPECT_TRUE(app);
  shell::fake::clear_calls();
  return *app;
}
