// A drive's root has no "." and ".." entries, so an empty one lists nothing at all: that
// is an empty folder, never an error. Built into the 8-bit suite and the wide one, so both
// path modes are covered. H: is a hard disk that stays empty in the test prefix.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(DriveRoot, AnEmptyDriveRootIsAnEmptyListingAndAMissingFolderStillFails) {
  ASSERT_EQ(pf::GetDriveTypeA("H:\\"), pf::kDriveFixed);
  pf::CFolder root;
  ASSERT_TRUE(root.Open("H:\\")) << "error " << pf::LastError();
  pf::CFolderEntry entry;
  EXPECT_FALSE(root.Next(entry));
  EXPECT_EQ(root.ListError(), 0);

  pf::CFolder missing;
  EXPECT_FALSE(missing.Open("H:\\no-such-folder"));
  EXPECT_NE(pf::LastError(), 0);
}

} // namespace
