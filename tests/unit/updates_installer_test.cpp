// Recognising installers, unpacking ZIPs (hostile ones included), preparing a
// verified package, and the Windows installers' command lines.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "unit/support/signing.hpp"
#include "updates/command_line.hpp"
#include "updates/install.hpp"
#include "updates/installer.hpp"

using namespace rolodeck::updates;
namespace fs = std::filesystem;

namespace {

// A view, not a copy: the string must outlive the span and stay unchanged, so the tests keep their
// archives in named variables.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

struct Entry {
  std::string name;
  std::string data;
  unsigned type;
  std::string link;  // symlink target or hard-link source
  // The defaults make a name and some data a regular file. Directories and symlinks pass their
  // type, and a symlink its target as well.
  Entry(std::string n, std::string d, unsigned t = AE_IFREG, std::string l = "")
      : name(std::move(n)), data(std::move(d)), type(t), link(std::move(l)) {}
};

// A ZIP written by libarchive, entry names taken as they are.
std::string zip(const std::vector<Entry>& entries) {
  // A fixed buffer of 1 MiB that libarchive writes into, so the whole archive has to fit. The
  // entries used here are a few thousand bytes at most.
  std::string out(1 << 20, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, 0644);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size goes into the header, so it must be set before the header is written and agree with
    // the data that follows. Directories and links carry no data and get 0.
    archive_entry_set_size(entry, e.type == AE_IFREG ? static_cast<la_int64_t>(e.data.size()) : 0);
    archive_write_header(a, entry);
    if (e.type == AE_IFREG) archive_write_data(a, e.data.data(), e.data.size());
    archive_entry_free(entry);
  }
  // Closing writes the ZIP's directory at the end of the archive. Only after that does the count
  // hold the full length, so the string is cut to size last.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

// Directory iteration has no fixed order, so the paths are sorted to be comparable. The order is
// by byte value: Rolodeck.msi comes before Rolodeck_2.0.7.EXE because a dot sorts before an
// underscore.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(e.path(), dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Just the start of a Debian package: enough to be recognised by its first bytes, and it serves as
// the package body in the tests below.
const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";

}  // namespace

TEST(Installer, RecognisedByFirstBytes) {
  struct Case {
    std::string head;
    std::optional<InstallerKind> kind;
  };
  // The refused heads are near misses: one byte changed, the last byte of a signature cut off, or
  // the archive marker without its newline. Recognition must compare the complete signature and
  // cope with input shorter than it.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), InstallerKind::Zip},
      {std::string("PK\x05\x06", 4), InstallerKind::Zip},
      {std::string("PK\x07\x08", 4), InstallerKind::Zip},
      {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip},
      {"MZ\x90", InstallerKind::Nsis},
      {"MZ", InstallerKind::Nsis},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::Msi},
      {deb, InstallerKind::Deb},
      {std::string("PK\x03\x05", 4), std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"!<arch>", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"#!/bin/sh\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto kind = recognise_installer(bytes(c.head));
    // A case without a kind expects a refusal, and the same message for every such head.
    if (c.kind) {
      EXPECT_EQ(kind, *c.kind) << c.head;
    } else {
      ASSERT_FALSE(kind) << c.head;
      EXPECT_EQ(kind.error(), "invalid updater binary format");
    }
  }
}

TEST(Installer, ZipUnpacksIntoItsFolderAndFindsTheInstaller) {
  signing::TempDir dir;
  // No entry exists for the setup folder itself, only for files in it, so unpacking has to create
  // missing parent folders. The listing below expects it.
  auto archive = zip({{"docs/", "", AE_IFDIR}, {"docs/readme.txt", "hi"}, {"setup/Rolodeck_2.0.7.EXE", "MZ..."},
                      {"setup/Rolodeck.msi", "msi"}});
  auto files = extract_zip(bytes(archive), dir.path, 1 << 20);
  ASSERT_TRUE(files) << files.error();
  EXPECT_EQ(listing(dir.path), (std::vector<std::string>{"docs", "docs/readme.txt", "setup", "setup/Rolodeck.msi",
                                                         "setup/Rolodeck_2.0.7.EXE"}));
  EXPECT_EQ(signing::read_file(dir.path / "setup/Rolodeck_2.0.7.EXE"), "MZ...");
  // The file ends in EXE while the wanted extension is exe, so the match ignores case.
  EXPECT_EQ(find_installer(*files, {"exe", "msi"})->filename(), "Rolodeck_2.0.7.EXE");  // the first in the archive

  auto none = find_installer(*files, {"deb"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "binary for the current target not found in the archive");
}

// One bad entry fails the whole archive: the result is an error, not the list of the entries that
// were fine. An earlier good entry may already be on disk by then, so the checks look for escaped
// files and links, not for an empty folder.
TEST(Installer, HostileZipsWriteNothingOutside) {
  struct Case {
    const char* name;
    std::vector<Entry> entries;
  };
  const Case cases[] = {
      {"parent path", {{"../escaped.deb", "x"}}},
      {"parent path inside", {{"a/../../escaped.deb", "x"}}},
      {"absolute path", {{"/tmp/escaped.deb", "x"}}},
      {"Windows parent path", {{"..\\escaped.deb", "x"}}},
      {"Windows drive", {{"C:escaped.deb", "x"}}},
      {"symlink", {{"link", "", AE_IFLNK, "/tmp"}, {"link/escaped.deb", "x"}}},
      {"symlink to a file", {{"r.deb", "", AE_IFLNK, "/etc/passwd"}}},
      // A second entry of the same name must not replace what was written.
      {"same name twice", {{"a.deb", "x"}, {"a.deb", "y"}}},
  };
  for (const auto& c : cases) {
    signing::TempDir outer;
    // One level below the temporary folder, so that a path climbing out lands where the test can
    // look. From unpack, a/../../escaped.deb goes into a, back to unpack, and then up to outer.
    fs::path folder = outer.path / "unpack";
    fs::create_directory(folder);
    auto archive = zip(c.entries);
    auto files = extract_zip(bytes(archive), folder, 1 << 20);
    ASSERT_FALSE(files) << c.name;
    EXPECT_TRUE(files.error().starts_with("zip: ")) << c.name << ": " << files.error();
    EXPECT_FALSE(fs::exists(outer.path / "escaped.deb")) << c.name;
    EXPECT_FALSE(fs::exists("/tmp/escaped.deb")) << c.name;
    // symlink_status() describes the link itself; plain status() would follow it and report the
    // target, so a link would go unnoticed.
    for (const auto& e : fs::recursive_directory_iterator(folder))
      EXPECT_FALSE(fs::is_symlink(e.symlink_status())) << c.name << ": " << e.path();
  }
}

TEST(Installer, ZipBoundsAndBrokenArchives) {
  signing::TempDir dir;
  // A run of one letter compresses well, so the limit must count unpacked bytes: 5000 against
  // 4096, however small the archive is.
  auto big = zip({{"a.deb", std::string(5000, 'a')}});
  auto r = extract_zip(bytes(big), dir.path, 4096);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("more than 4096 bytes"), std::string::npos) << r.error();

  // A fresh folder, because an a.deb left by the first part would make this extraction fail for
  // another reason.
  signing::TempDir dir2;
  auto cut = zip({{"a.deb", std::string(5000, 'a')}});
  // Half the archive is gone, and with it the directory at its end. The limit is far above 5000
  // bytes, so only the damage can cause the error.
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(extract_zip(bytes(cut), dir2.path, 1 << 20));
}

TEST(Installer, PreparesAVerifiedPackageInItsFolder) {
  signing::TempDir root;
  // A download as it lands: a file in a fresh folder of its own.
  auto downloaded = [&](const std::string& body) {
    // Numbered by how many entries root already holds: attempt-0, then attempt-1 and so on. The
    // names stay distinct because no attempt's folder is removed during the test.
    fs::path folder = root.path / ("attempt-" + std::to_string(std::distance(fs::directory_iterator(root.path), {})));
    fs::create_directory(folder);
    signing::write_file(folder / "download", body);
    return folder;
  };
  auto folder = downloaded(deb);
  auto prepared = prepare_installer(folder, folder / "download", "2.0.7");
  ASSERT_TRUE(prepared) << prepared.error();
  // The download is named download when it lands; the prepared package gets a name built with the
  // version passed in.
  EXPECT_EQ(prepared->file, folder / "rolodeck_2.0.7_amd64.deb");
  EXPECT_EQ(signing::read_file(prepared->file), deb);

  folder = downloaded(zip({{"notes.txt", "n"}, {"rolodeck.deb", deb}}));
  auto zipped = prepare_installer(folder, folder / "download", "2.0.7");
  ASSERT_TRUE(zipped) << zipped.error();
  // A package from a ZIP keeps the name it has in the archive, and the other files beside it are
  // passed over.
  EXPECT_EQ(zipped->file.filename(), "rolodeck.deb");
  EXPECT_EQ(signing::read_file(zipped->file), deb);

  // An archive can unpack without trouble and still be refused, if it holds no installer for this
  // platform.
  folder = downloaded(zip({{"setup.exe", "MZ"}}));
  auto no_deb = prepare_installer(folder, folder / "download", "2.0.7");
  ASSERT_FALSE(no_deb);
  EXPECT_EQ(no_deb.error(), "binary for the current target not found in the archive");
  folder = downloaded(zip({{"../x.deb", deb}}));
  EXPECT_FALSE(prepare_installer(folder, folder / "download", "2.0.7"));
  EXPECT_FALSE(fs::exists(root.path / "x.deb"));
  // The explicit length keeps the zero byte at the end, which a plain literal would lose. The head
  // is recognised as a Windows installer, yet here it is refused with the same message as an
  // unknown format.
  folder = downloaded(std::string("MZ\x90\x00", 4));
  auto windows = prepare_installer(folder, folder / "download", "2.0.7");
  ASSERT_FALSE(windows);
  EXPECT_EQ(windows.error(), "invalid updater binary format");
}

TEST(Installer, HandOffRunsTheInstallerThenTheProgramAgain) {
  // The hand-off's own script under /bin/sh, with a stub installer that fails
  // and a stub program, over paths with spaces, quotes and shell syntax.
  signing::TempDir root;
  // If the shell expanded this name anywhere instead of passing it on as data, the touch inside it
  // would create a file called pwned, which is looked for at the end of each round.
  const fs::path dir = root.path / "it's a \"dir\" $(touch pwned) `x`";
  fs::create_directory(dir);
  const fs::path folder = dir / "rolodeck-update-1";
  fs::create_directory(folder);
  const fs::path package = folder / "rolodeck_2.0.7_amd64.deb";
  // Only the path is handed on and compared; the file is never created, as the stub installer just
  // writes its arguments down.
  const fs::path signature = folder / "rolodeck_2.0.7_amd64.deb.minisig";
  signing::write_file(package, deb);
  const fs::path installer = dir / "installer";
  const fs::path program = dir / "program";
  // Writes each argument on a line of its own into a file beside the script, then fails. The
  // program must be started again even though the installer returned 1.
  signing::write_file(installer,
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/installer.args\"\n"
                      "exit 1\n");
  signing::write_file(program,
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/program.args\"\n");
  fs::permissions(installer, fs::perms::owner_all);
  fs::permissions(program, fs::perms::owner_all);

  // No arguments, a plain one, and two that hold a space and a quote: each must arrive as one
  // argument, neither split nor lost.
  for (const std::vector<std::string>& program_args :
       {std::vector<std::string>{}, std::vector<std::string>{"--start-minimised"},
        std::vector<std::string>{"two words", "it's"}}) {
    // The hand-off removes the folder with the package in it, so both are made again for each
    // round.
    fs::create_directories(folder);
    signing::write_file(package, deb);
    // Otherwise the file from the round before could pass for this one's.
    fs::remove(dir / "program.args");
    auto argv = deb_handoff_argv({installer.string(), "--yes", "a b"}, package, signature, folder, program,
                                 program_args);
    ASSERT_FALSE(argv.empty());
    EXPECT_EQ(argv[0], "/bin/sh");
    pid_t pid = 0;
    // posix_spawn() wants an array of char pointers with a null at the end. The pointers lead into
    // the strings of argv, which must not change until the call is over.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ), 0);
    int status = 0;
    // Waits for the script to end, so the files read below are complete. The exit status is not
    // checked.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // The installer command's own arguments come first, then the package, then its signature; the
    // space in the second argument survives.
    EXPECT_EQ(signing::read_file(dir / "installer.args"), "--yes\na b\n" + package.string() + "\n" + signature.string() + "\n");
    std::string expected_program_args;
    for (const auto& a : program_args) expected_program_args += a + "\n";
    EXPECT_EQ(signing::read_file(dir / "program.args"), expected_program_args) << "started again with its arguments";
    EXPECT_FALSE(fs::exists(folder)) << "the installer's folder outlives it";
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
    EXPECT_FALSE(fs::exists(dir / "pwned"));
  }
}

// The quoting that Windows programs undo when they split their command line. An argument is quoted
// only if it is empty or holds a space, a tab or a quote. Backslashes are doubled only in front of
// a quote, the closing one included, so a share path stays as it is.
TEST(CommandLine, WindowsQuoting) {
  struct Case {
    std::string arg;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\path\\", "C:\\path\\"},                    // no quoting needed: backslashes stay as they are
      {"C:\\my path\\", "\"C:\\my path\\\\\""},        // before the closing quote they are doubled
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},             // two backslashes then a quote: 5 backslashes, quote
      {"\\\\server\\share", "\\\\server\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(CommandLine, NsisInstaller) {
  // The mode picks the leading switches: /P /R for passive, /S /R for quiet, none for the basic
  // interface. /ARGS is there even when no arguments follow.
  EXPECT_EQ(nsis_launch("C:\\T\\setup.exe", InstallMode::Passive, {}, {}).parameters, "/P /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_launch("s.exe", InstallMode::Quiet, {}, {}).parameters, "/S /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_launch("s.exe", InstallMode::BasicUi, {}, {}).parameters, "/UPDATE /ARGS");
  // The program's arguments follow /ARGS, each quoted by itself, and the installer's extra ones
  // come last. The single backslash after c stays single, since that argument needs no quotes.
  auto l = nsis_launch("C:\\T\\setup.exe", InstallMode::Passive, {"--start-minimised", "a b", "c\\"}, {"/D=x"});
  EXPECT_EQ(l.file, "C:\\T\\setup.exe");
  EXPECT_EQ(l.parameters, "/P /R /UPDATE /ARGS --start-minimised \"a b\" c\\ /D=x");
}

TEST(CommandLine, MsiPackage) {
  // The program's arguments are quoted twice over. First, say "hi" becomes "say \"hi\"" by the
  // Windows rules; then each quote in that is doubled for the property value. The five quotes at
  // the end are two for the escaped quote, two for the argument's closing quote and one that ends
  // the property.
  auto l = msi_launch("C:\\Users\\Jo Ann\\AppData\\Local\\Temp\\r\\Rolodeck.msi", InstallMode::Passive,
                      {"--start-minimised", "say \"hi\""}, {"/l*v", "log.txt"}, std::string("C:\\Windows"));
  EXPECT_EQ(l.file, "C:\\Windows\\System32\\msiexec.exe");
  // The path is quoted (a profile folder with a space); quotes inside the
  // property value are doubled.
  EXPECT_EQ(l.parameters,
            "/i \"C:\\Users\\Jo Ann\\AppData\\Local\\Temp\\r\\Rolodeck.msi\" /passive /promptrestart /l*v log.txt "
            "AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--start-minimised \"\"say \\\"\"hi\\\"\"\"\"\"");
  // Without a Windows folder the bare program name is used and left to the system to find. The
  // argument property is still written, with an empty value.
  auto plain = msi_launch("C:\\T\\r.msi", InstallMode::Quiet, {}, {}, std::nullopt);
  EXPECT_EQ(plain.file, "msiexec.exe");
  EXPECT_EQ(plain.parameters, "/i C:\\T\\r.msi /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
  EXPECT_EQ(msi_launch("r.msi", InstallMode::BasicUi, {}, {}, std::nullopt).parameters,
            "/i r.msi /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\"");
}

TEST(Installer, TheFileAReleaseAddressPointsAt) {
  // The name the signature's "file:" must carry, and the name the package is
  // handed over under: never a path, never empty.
  struct Case {
    std::string url;
    std::optional<std::string> name;
  };
  // The query and the fragment are dropped and the last path segment is decoded, so %20 becomes a
  // space. The checks apply to the decoded name: ..%2F..%2Fetc%2Fpasswd is one segment until its
  // slashes appear, and %2e%2e turns into two dots, so both are refused, as is a zero byte.
  const Case cases[] = {
      {"https://releases.rolodeck.app/rolodeck_2.0.7_amd64.deb", "rolodeck_2.0.7_amd64.deb"},
      {"https://releases.rolodeck.app/a/b/rolodeck.deb?token=1#x", "rolodeck.deb"},
      {"https://releases.rolodeck.app/rolodeck%202.0.7.deb", "rolodeck 2.0.7.deb"},
      {"https://releases.rolodeck.app/", std::nullopt},
      {"https://releases.rolodeck.app", std::nullopt},
      {"https://releases.rolodeck.app/x/..%2F..%2Fetc%2Fpasswd", std::nullopt},
      {"https://releases.rolodeck.app/%2e%2e", std::nullopt},
      {"https://releases.rolodeck.app/a%00b.deb", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    auto name = url_file_name(c.url);
    if (c.name) {
      ASSERT_TRUE(name) << c.url << ": " << name.error();
      EXPECT_EQ(*name, *c.name) << c.url;
    } else {
      EXPECT_FALSE(name) << c.url << " gave " << *name;
    }
  }
}
