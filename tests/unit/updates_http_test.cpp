// The updater's HTTPS client against a local server: verification, headers,
// redirects, and the bounds that keep a hostile feed from hanging a check or
// filling memory.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/common/url.hpp"
#include "shell/fake/fake.hpp"
#include "unit/support/https_server.hpp"
#include "unit/support/temp_data_home.hpp"
#include "updates/flow.hpp"
#include "updates/http.hpp"
#include "updates/install.hpp"

namespace fs = std::filesystem;
using namespace rolodeck::updates;

namespace {

// Fixture shared by the whole suite: an HTTPS server with one route per behaviour, and a plain
// HTTP server beside it. Everything is static because the route lambdas run on the servers'
// threads and capture nothing, and because the servers are started once and serve each test. State
// changed by one test is therefore seen by the next: once end_trickle() has run, the installer
// route no longer waits.
struct Http : testing::Test {
  static inline HttpsServer* s = nullptr;
  // Plain HTTP beside it: what an https-only client must refuse to talk to.
  static inline httplib::Server* plain = nullptr;
  static inline std::thread plain_thread;
  // Read by the /to-http route when a request comes in, not when the route is registered, so it
  // may be filled in after the routes are set up.
  static inline int plain_port = 0;
  // Atomic because the teardown sets it on the test thread while a /stall handler may be polling
  // it on a server thread.
  static inline std::atomic<bool> stop_stalling{false};
  // The installer download: announces 1 GiB, sends 8 bytes, then waits for
  // this to go up and ends the connection short.
  static inline std::mutex trickle_mutex;
  static inline std::condition_variable trickle_cv;
  // Guarded by trickle_mutex. Nothing sets it back to false.
  static inline bool trickle_end = false;

  // googletest calls this once, before the first test of the suite. Routes are registered before
  // either server starts, and it returns only when the plain server is running.
  static void SetUpTestSuite() {
    s = new HttpsServer();
    auto& srv = *s->server;
    srv.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    // Sends back the three headers joined by bars. A header that was not sent reads as an empty
    // string, so its field is empty but the bars stay and the positions can be compared.
    srv.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.get_header_value("Accept") + "|" + req.get_header_value("User-Agent") + "|" +
                          req.get_header_value("X-Extra"),
                      "text/plain");
    });
    srv.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no", "text/plain");
    });
    srv.Get("/to-http", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://localhost:" + std::to_string(plain_port) + "/ok");
    });
    srv.Get("/to-https", [](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("https://localhost:" + std::to_string(s->port) + "/ok");
    });
    // Exactly the max_bytes that request() sets: the largest body that must still be accepted.
    srv.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "application/octet-stream");
    });
    srv.Get("/long", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4097, 'x'), "application/octet-stream");  // announced by Content-Length
    });
    srv.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
      // No length: the bound has to hold while reading.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t, httplib::DataSink& sink) {
        // httplib calls the provider again as long as it returns true and done() was not called,
        // so this body ends only when the client closes the connection and the write fails.
        std::string block(1024, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    srv.Get("/chunked-8mib", [](const httplib::Request&, httplib::Response& res) {
      // No length announced; 8 MiB, then the end.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        // The offset is the number of body bytes already sent. Blocks of 65536 bytes reach 8388608
        // exactly after 128 calls, and the next call ends the body.
        if (offset >= (std::size_t{8} << 20)) {
          sink.done();
          return true;
        }
        std::string block(64 << 10, 'x');
        return sink.write(block.data(), block.size());
      });
    });
    srv.Get("/latest-chunked.json", [](const httplib::Request&, httplib::Response& res) {
      nlohmann::json m = {{"version", "2.0.7"},
                          {"url", s->url("/chunked-8mib")},
                          {"signature", "unused: the download is refused before its end"}};
      res.set_content(m.dump(), "application/json");
    });
    srv.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        // The first call sends three bytes, so the transfer has really begun. The next one comes
        // with offset 3 and polls the flag for at most 100 times 50 ms, about 5 s, which is well
        // past the 1 s stall limit in request().
        if (offset == 0) return sink.write("abc", 3);
        // Then nothing, until the client gives up (or the suite ends).
        for (int i = 0; i < 100 && !stop_stalling; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sink.done();
        return true;
      });
    });
    srv.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) {
      nlohmann::json m = {{"version", "2.0.7"},
                          {"url", s->url("/rolodeck_2.0.7_amd64.deb")},
                          {"signature", "unused: the download never completes"}};
      res.set_content(m.dump(), "application/json");
    });
    srv.Get("/rolodeck_2.0.7_amd64.deb", [](const httplib::Request&, httplib::Response& res) {
      // The size given here, 1073741824 bytes, becomes the Content-Length; the provider decides
      // what is really sent.
      res.set_content_provider(std::size_t{1} << 30, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write("!<arch>\n", 8);
                                 std::unique_lock lock(trickle_mutex);
                                 // The predicate covers a flag raised before the wait began as
                                 // well as spurious wake-ups. The 60 s cap frees the server thread
                                 // even if no test raises the flag.
                                 trickle_cv.wait_for(lock, std::chrono::seconds(60), [] { return trickle_end; });
                                 return false;  // the connection ends, 8 bytes of 1 GiB sent
                               });
    });
    s->start();
    plain = new httplib::Server();
    plain->Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("hello", "text/plain"); });
    // Binding apart from listening gives the port number before the thread starts, so plain_port
    // is set before any test can build an address from it.
    plain_port = plain->bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), hence a thread of its own. The loop below waits for
    // the server to be running, so no test meets a closed port and stop() is not called too early.
    plain_thread = std::thread([] { plain->listen_after_bind(); });
    while (!plain->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Order matters: stop() makes the listening call return, join() waits for it, and only then may
  // the plain server be deleted. Both flags go up before the HTTPS server is deleted, so that no
  // handler is still sleeping in /stall or in the installer route.
  static void TearDownTestSuite() {
    plain->stop();
    plain_thread.join();
    delete plain;
    end_trickle();
    stop_stalling = true;
    delete s;
  }

  // Lets the installer route finish. The flag changes under the mutex, so a handler that has just
  // tested it and is about to sleep cannot miss the notification. Calling it again does no harm,
  // and the teardown does so after a test already has.
  static void end_trickle() {
    {
      std::lock_guard lock(trickle_mutex);
      trickle_end = true;
    }
    trickle_cv.notify_all();
  }

  // A request that succeeds as it stands, so each test changes just the part it is about. Another
  // host reaches the same server under a name its certificate does not carry.
  static HttpRequest request(const std::string& path, const std::string& host = "localhost") {
    HttpRequest r;
    r.url = s->url(path, host);
    r.accept = "application/json";
    r.user_agent = "rolodeck-updater/2.0.6";
    r.ca_file = s->ca();
    // /exact and /long are sized around this number, at 4096 and 4097 bytes; change them together.
    r.limits.max_bytes = 4096;
    r.limits.stall = std::chrono::seconds(1);
    return r;
  }
};

}  // namespace

TEST_F(Http, GetsWithTheHeaders) {
  auto r = http_get(request("/echo"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 200);
  // The last field is empty because no X-Extra header was sent.
  EXPECT_EQ(r->body, "application/json|rolodeck-updater/2.0.6|");

  auto with_accept = request("/echo");
  // Written in lower case on purpose: header names compare without regard to case, so this must
  // replace the Accept taken from the request's accept field, not join it.
  with_accept.headers = {{"accept", "text/x-custom"}, {"X-Extra", "1"}};
  r = http_get(with_accept);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "text/x-custom|rolodeck-updater/2.0.6|1");  // one Accept only: the given one

  // An HTTP error status is still a response: the call succeeds and leaves the caller to judge the
  // status. Only a failed transfer gives an error.
  r = http_get(request("/missing"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(r->reason, "Not Found");
}

// Each half breaks one thing only. The first keeps the right host but drops the trust in the test
// CA; the second keeps the CA but asks for a host the certificate does not name.
TEST_F(Http, VerifiesTheCertificateAndTheHost) {
  auto untrusted = request("/ok");
  untrusted.ca_file.reset();  // the system's bundle does not hold the test CA
  auto r = http_get(untrusted);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("http: ")) << r.error();

  r = http_get(request("/ok", "127.0.0.1"));  // the certificate names localhost only
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("http: ")) << r.error();

}

TEST_F(Http, SpeaksOnlyHttps) {
  // A plain-HTTP server that would answer: the client refuses before asking,
  // and also when an https answer redirects there.
  auto direct = request("/ok");
  direct.url = "http://localhost:" + std::to_string(plain_port) + "/ok";
  auto r = http_get(direct);
  ASSERT_FALSE(r) << "plain http answered: " << r->body.view();
  EXPECT_NE(r.error().find("http: " + direct.url + ": Protocol \"http\" not supported"), std::string::npos)
      << r.error();

  // The first hop is HTTPS with the right CA and would succeed, so the refusal can only come from
  // the hop to the plain server.
  r = http_get(request("/to-http"));
  ASSERT_FALSE(r) << "a redirect to plain http was followed: " << r->body.view();
  EXPECT_NE(r.error().find("Protocol \"http\" not supported"), std::string::npos) << r.error();
}

TEST_F(Http, FollowsRedirects) {
  // The redirect leads back to the same server, so the same CA file covers both hops. The body
  // shows that the second answer is the one returned.
  auto r = http_get(request("/to-https"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "hello");
}

TEST_F(Http, SizeBounds) {
  auto r = http_get(request("/exact"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body.size(), 4096u);
  // /long announces one byte too many, while /endless announces nothing and can only be caught by
  // counting what arrives. The caller gets the same message for both.
  for (const char* path : {"/long", "/endless"}) {
    r = http_get(request(path));
    ASSERT_FALSE(r) << path;
    EXPECT_NE(r.error().find("larger than 4096 bytes"), std::string::npos) << path << ": " << r.error();
  }
}

TEST_F(Http, AStalledTransferEnds) {
  // A steady clock, so that a change of the system time during the test cannot spoil the
  // measurement.
  auto started = std::chrono::steady_clock::now();
  auto r = http_get(request("/stall"));
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("no data received for 1 s"), std::string::npos) << r.error();
  // Between the client's limit of 1 s and the roughly 5 s after which the handler ends the body by
  // itself: finishing in under 4 s shows that the client gave up first.
  EXPECT_LT(took, std::chrono::seconds(4));
}

// The scheme comes back in lower case whatever the input. An address without a scheme or with a
// space in its host gives no result.
TEST_F(Http, ParsesUrls) {
  EXPECT_EQ(shell::parse_url("https://releases.rolodeck.app/latest.json")->scheme, "https");
  EXPECT_EQ(shell::parse_url("HTTP://x/")->scheme, "http");
  EXPECT_FALSE(shell::parse_url("releases.rolodeck.app/latest.json"));
  EXPECT_FALSE(shell::parse_url("https://a b/"));
  EXPECT_FALSE(shell::parse_url(""));
}

TEST_F(Http, AnInstallerGoesToItsPrivateFileAsItArrives) {
  // What a server announces is not what it sends: nothing is set aside for
  // the announced gigabyte; the bytes that did arrive are on disk, in the
  // attempt's owner-only file, while the transfer still runs.
  TempDataHome home("updates-download-test");
  signing::TempDir temp;
  ::setenv("TMPDIR", temp.path.c_str(), 1);
  shell::fake::reset();
  auto app = shell::fake::make_app();
  UpdaterRegistration reg;
  reg.settings.endpoints = {s->url("/latest.json")};
  // A command that does nothing but fail, so that even a download that got through would install
  // nothing.
  reg.settings.deb_install_command = {"/bin/false"};
  reg.ca_file = s->ca();
  register_updater(app, reg);

  testing::internal::CaptureStderr();
  // The check blocks until the download ends, so it runs on its own thread while this one pumps
  // the fake shell and watches the disk.
  std::thread check([app] { run_update_check(app, false); });
  fs::path received;
  // Looks one folder below the temporary directory for a file of exactly 8 bytes, which is what
  // the route sends before it waits. Finding it proves the bytes were written while the transfer
  // was still open.
  bool arrived = shell::fake::pump_until([&] {
    for (const auto& folder : fs::directory_iterator(temp.path))
      for (const auto& f : fs::directory_iterator(folder.path()))
        if (fs::file_size(f.path()) == 8) {
          received = f.path();
          return true;
        }
    return false;
  }, std::chrono::seconds(20));
  std::string mode;
  // The mode has to be read before end_trickle(), because the failed attempt then removes its
  // folder and the file with it.
  if (arrived) {
    struct stat st {};
    ::stat(received.c_str(), &st);
    mode = std::to_string(st.st_mode & 0777);
  }
  // Without this the join below would sit out the server's wait of up to 60 s.
  end_trickle();
  check.join();
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(arrived) << "the 8 bytes received are nowhere under " << temp.path;
  // Both sides are the decimal form of the mode, 384 for octal 0600. If no file was found the mode
  // is empty and matches, so that one failure is not reported twice.
  EXPECT_EQ(mode, arrived ? std::to_string(0600) : "");
  EXPECT_NE(log.find("[updater] install failed: http: "), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(temp.path)) << "the failed attempt left its folder";
  ::unsetenv("TMPDIR");
  shell::fake::reset();
}

TEST_F(Http, AnInstallerTooBigForTheDiskIsRefusedBeforeItIsWritten) {
  // The announced size against the free space of the folder it would go to:
  // a clear error, and the attempt's folder gone, before a byte is written.
  signing::TempDir temp;
  UpdaterSettings settings;
  settings.endpoints = {s->url("/latest.json")};
  auto updater = make_updater(settings, "2.0.6");
  ASSERT_TRUE(updater) << updater.error();
  updater->ca_file = s->ca();
  // Records each folder the updater asks about, to show below that it asked once and about the
  // right place.
  std::vector<fs::path> asked;
  updater->free_space = [&asked](const fs::path& folder) -> std::optional<std::uint64_t> {
    asked.push_back(folder);
    return 4096;  // one byte short of /long
  };
  // Filled in by hand, so the download is tested alone: the manifest at the endpoint is not
  // fetched here.
  PendingUpdate update;
  update.version = "2.0.7";
  update.url = s->url("/long");
  auto got = download_installer(*updater, update, temp.path);
  ASSERT_FALSE(got);
  // The need is rounded up and the free space down: 4097 bytes show as 1 MiB needed, 4096 bytes as
  // 0 MiB free. The message can so never show enough room while refusing.
  EXPECT_EQ(got.error(), "disk: not enough free space in " + temp.path.string() +
                             " for the installer (1 MiB needed, 0 MiB free)");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].parent_path(), temp.path);  // the attempt's own folder, on the disk it will fill
  EXPECT_TRUE(fs::is_empty(temp.path));

  // With room enough the same body arrives whole.
  updater->free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return 4097; };
  // Free space equal to the body's size is enough: 4097 bytes for 4097.
  got = download_installer(*updater, update, temp.path);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->size, 4097u);
  EXPECT_EQ(fs::file_size(got->file), 4097u);
  // After a success the folder stays and belongs to the caller, who removes it once done.
  fs::remove_all(got->folder);
}

TEST_F(Http, AnInstallerWithoutALengthIsBoundedAsItArrives) {
  // A chunked body announces nothing: the bound and the disk are counted
  // while it is written, and the partial file goes with its folder.
  struct Case {
    const char* name;
    std::uint64_t max_bytes;
    std::uint64_t disk_bytes;  // what the disk holds beside what is already written
    std::string error;
  };
  // The body is 8 MiB. Each case puts one limit below that and the other far above, so the error
  // can only come from the limit the case is named after.
  const std::vector<Case> cases = {
      {"the bound", std::uint64_t{1} << 20, std::uint64_t{1} << 40, "the response is larger than 1048576 bytes"},
      {"a filling disk", std::uint64_t{1} << 30, std::uint64_t{3} << 20,
       " ran out while the installer was written"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    signing::TempDir temp;
    UpdaterSettings settings;
    settings.endpoints = {s->url("/latest.json")};
    auto updater = make_updater(settings, "2.0.6");
    ASSERT_TRUE(updater) << updater.error();
    updater->ca_file = s->ca();
    updater->max_installer_bytes = c.max_bytes;
    std::uint64_t most_written = 0;
    // Plays a disk that fills up: with 3 MiB to give and 1 MiB in the partial file it reports 2
    // MiB left. Once the file has reached the disk's size it answers 0, as the unsigned
    // subtraction would wrap round to a huge number.
    updater->free_space = [&](const fs::path& folder) -> std::optional<std::uint64_t> {
      std::error_code ec;
      std::uint64_t written = fs::file_size(folder / "download", ec);
      // Before the file exists file_size() reports an error and returns the largest possible
      // value, which must not be taken for a size.
      if (ec) written = 0;
      most_written = std::max(most_written, written);
      return written >= c.disk_bytes ? 0 : c.disk_bytes - written;
    };
    PendingUpdate update;
    update.version = "2.0.7";
    update.url = s->url("/chunked-8mib");
    auto got = download_installer(*updater, update, temp.path);
    // Reports and goes on with the next case, where an ASSERT would leave the whole test.
    if (got) {
      ADD_FAILURE() << "a body of " << got->size << " bytes was taken";
      continue;
    }
    EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
    // The partial file is gone by now, so its size is checked through the largest value seen while
    // it grew: at most 1 MiB in the first case and 3 MiB in the second.
    EXPECT_LE(most_written, std::min(c.max_bytes, c.disk_bytes));
    EXPECT_TRUE(fs::is_empty(temp.path)) << "the partial download stayed";
  }
}

TEST_F(Http, AMenuCheckTellsOfAnInstallerOverTheBound) {
  TempDataHome home("updates-bound-test");
  signing::TempDir temp;
  ::setenv("TMPDIR", temp.path.c_str(), 1);
  shell::fake::reset();
  auto app = shell::fake::make_app();
  UpdaterRegistration reg;
  reg.settings.endpoints = {s->url("/latest-chunked.json")};
  reg.settings.deb_install_command = {"/bin/false"};
  reg.ca_file = s->ca();
  // 1 MiB against the 8 MiB that the manifest's address serves without announcing a length.
  reg.max_installer_bytes = std::uint64_t{1} << 20;
  register_updater(app, reg);

  testing::internal::CaptureStderr();
  std::atomic<bool> done{false};
  std::thread check([app, &done] {
    run_update_check(app, true);
    done = true;
  });
  // Only the end of the title is compared, so whatever stands before it does not matter.
  auto failed_box = [] {
    for (const auto& [title, text] : shell::fake::message_boxes())
      if (title.ends_with("Update Failed")) return true;
    return false;
  };
  // Waits for the box and for the check to have returned. The flag is tested first, so the boxes
  // are read only after the checking thread is done with them, and the join below returns at once.
  bool told = shell::fake::pump_until([&] { return done && failed_box(); }, std::chrono::seconds(60));
  check.join();
  auto log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(told) << "no Update Failed box";
  // The address in the message is the installer's, not the manifest's, which shows that the
  // manifest was read and the download is what failed.
  EXPECT_NE(log.find("[updater] install failed: http: " + s->url("/chunked-8mib") +
                     ": the response is larger than 1048576 bytes"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_empty(temp.path)) << "the partial download stayed";
  ::unsetenv("TMPDIR");
  shell::fake::reset();
}
