// The heavy page of the start-up benchmark, served at the web host in place of
// the contacts page: a React contacts list (bench/heavy) over 5,000 generated
// contacts, its scripts cacheable with Cache-Control and ETag as a web app's
// static files are.
#pragma once

#include <httplib.h>

#include <filesystem>

namespace e2e::heavy {

// Answers /contacts and /heavy/... from dir; false when the path is not one of them.
bool serve(const std::filesystem::path& dir, const httplib::Request& req, httplib::Response& res);

}  // namespace e2e::heavy
