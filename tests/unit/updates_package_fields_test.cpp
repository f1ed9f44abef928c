// The installing helper's checks of a signed package's control file and of
// who asked for it, over the texts dpkg-deb and pkexec give it.
#include <gtest/gtest.h>

#include "updates/package_fields.hpp"

using namespace rolodeck::updates;

TEST(PackageFields, OnlyThisProgramAtTheSignedVersion) {
  struct Case {
    const char* shown;  // dpkg-deb --showformat='${Package}\n${Version}\n'
    const char* refusal;  // nullptr: taken
  };
  const Case cases[] = {
      {"rolodeck\n2.0.8\n", nullptr},
      {"not-rolodeck\n2.0.8\n", "package: the package is \"not-rolodeck\", not rolodeck"},
      {"rolodeck-extra\n2.0.8\n", "package: the package is \"rolodeck-extra\", not rolodeck"},
      {"Rolodeck\n2.0.8\n", "package: the package is \"Rolodeck\", not rolodeck"},
      {"rolodeck\n2.0.5\n", "package: the package's version \"2.0.5\" is not the signed version 2.0.8"},
      // The same to dpkg, not the same text: only the signed text itself.
      {"rolodeck\n0:2.0.8\n", "package: the package's version \"0:2.0.8\" is not the signed version 2.0.8"},
      {"rolodeck\n2.0.8-1\n", "package: the package's version \"2.0.8-1\" is not the signed version 2.0.8"},
      {"rolodeck\n2.0.8 \n", "package: the package's version \"2.0.8 \" is not the signed version 2.0.8"},
      {"rolodeck\n2.0.8\nextra\n", "package: dpkg-deb did not show one Package and one Version: \"rolodeck\\x0a2.0.8\\x0aextra\\x0a\""},
      {"rolodeck\n2.0.8", "package: dpkg-deb did not show one Package and one Version: \"rolodeck\\x0a2.0.8\""},
      {"", "package: dpkg-deb did not show one Package and one Version: \"\""},
      {"\n\n", "package: the package is \"\", not rolodeck"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    auto checked = check_package_fields(c.shown, "2.0.8");
    if (c.refusal) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.refusal);
    } else {
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

TEST(PackageFields, TheCallerIsTheUserPkexecNames) {
  EXPECT_EQ(caller_uid(nullptr).value(), std::nullopt);  // root ran it itself
  EXPECT_EQ(caller_uid("1000").value(), 1000u);
  EXPECT_EQ(caller_uid("0").value(), 0u);
  for (const char* bad : {"", "-1", "+1000", " 1000", "1000 ", "10x", "4294967295", "99999999999999999999"}) {
    SCOPED_TRACE(bad);
    auto uid = caller_uid(bad);
    ASSERT_FALSE(uid);
    EXPECT_TRUE(uid.error().starts_with("PKEXEC_UID: ")) << uid.error();
  }
}
