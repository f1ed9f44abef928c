// A local HTTPS server with a throwaway test CA, for the updater's client.
#pragma once

#include <httplib.h>

#include <cstdlib>
#include <thread>

#include "unit/support/signing.hpp"

// Makes a throwaway CA and a server certificate signed by it with the openssl command, then serves
// HTTPS on a loopback port from a background thread. Call start() before url(), since port is 0
// until the bind. A client has to trust ca() to accept the certificate.
struct HttpsServer {
  signing::TempDir tls;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;

  // The server's certificate names only "localhost".
  HttpsServer() {
    auto q = [](const std::filesystem::path& p) { return signing::quote(p); };
    auto d = tls.path;
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + q(d / "ca.key") +
        " -out " + q(d / "ca.crt") + " -days 2 -subj /CN=UpdaterTestCA -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign >/dev/null 2>&1 && " +
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + q(d / "server.key") +
        " -out " + q(d / "server.csr") + " -subj /CN=localhost >/dev/null 2>&1 && " +
        "printf 'subjectAltName=DNS:localhost\\nextendedKeyUsage=serverAuth\\n' > " + q(d / "ext") + " && " +
        "openssl x509 -req -in " + q(d / "server.csr") + " -CA " + q(d / "ca.crt") + " -CAkey " + q(d / "ca.key") +
        " -CAcreateserial -days 2 -extfile " + q(d / "ext") + " -out " + q(d / "server.crt") + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    server = std::make_unique<httplib::SSLServer>((d / "server.crt").c_str(), (d / "server.key").c_str());
  }

  void start() {
    port = server->bind_to_any_port("127.0.0.1");
    // The port is bound before this thread starts, so it is already known; the wait below holds
    // the caller until the server reports that it runs.
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  ~HttpsServer() {
    // Stop and join before the members go: the thread still uses server, and destroying a joinable
    // std::thread ends the process. Without start() there is nothing to join.
    server->stop();
    if (thread.joinable()) thread.join();
  }

  std::filesystem::path ca() const { return tls.path / "ca.crt"; }
  std::string url(const std::string& path, const std::string& host = "localhost") const {
    return "https://" + host + ":" + std::to_string(port) + path;
  }
};
