// A private XDG_DATA_HOME for one test: the program's data folder lands in a
// fresh temporary folder, removed afterwards.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

struct TempDataHome {
  std::filesystem::path dir;

  explicit TempDataHome(const std::string& name) {
    std::string templ = (std::filesystem::temp_directory_path() / (name + "-XXXXXX")).string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir = templ;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~TempDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempDataHome(const TempDataHome&) = delete;
  TempDataHome& operator=(const TempDataHome&) = delete;
};
