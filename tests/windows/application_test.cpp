// The application window as this test program creates it through the
// launcher's TApplication.
#include "launcher/application_win32.h"

#include <gtest/gtest.h>

#include "base/launcher_contract.h"
#include "wintest.h"

namespace {

// Each case gets its own TApplication, whose window exists only between SetUp and TearDown.
class ApplicationWindow : public testing::Test {
 protected:
  void SetUp() override {
    application_.CreateHandle();
    // A fatal failure here makes googletest skip the test body, so no case runs on a null handle;
    // TearDown still runs.
    ASSERT_NE(application_.Handle(), nullptr) << "no window (is there a display?)";
  }
  void TearDown() override { application_.Destroy(); }
  TApplication application_;
};

TEST_F(ApplicationWindow, IsAZeroSizeTopLevelWindowAtTheCentreOfTheScreen) {
  const wintest::WindowInfo window = wintest::DescribeWindow(application_.Handle());
  EXPECT_EQ(window.ClassName, "TApplication");
  // With no width or height, the top left corner is itself the centre: 960 on a screen 1920 wide.
  EXPECT_EQ(window.Rect.left, GetSystemMetrics(SM_CXSCREEN) / 2);
  EXPECT_EQ(window.Rect.top, GetSystemMetrics(SM_CYSCREEN) / 2);
  EXPECT_EQ(window.Rect.right - window.Rect.left, 0);
  EXPECT_EQ(window.Rect.bottom - window.Rect.top, 0);
  EXPECT_EQ(GetParent(application_.Handle()), nullptr);
}

TEST_F(ApplicationWindow, IsVisibleAndUnownedSoThatItIsTheTaskbarEntry) {
  const wintest::WindowInfo window = wintest::DescribeWindow(application_.Handle());
  EXPECT_TRUE(window.Visible);
  EXPECT_EQ(window.Owner, nullptr);
  // A tool window gets no taskbar button, even when visible and unowned.
  EXPECT_EQ(window.ExStyle & WS_EX_TOOLWINDOW, 0);
}

TEST_F(ApplicationWindow, HasCaptionSystemMenuAndMinimizeButtonOnly) {
  const DWORD style = static_cast<DWORD>(wintest::DescribeWindow(application_.Handle()).Style);
  const DWORD present[] = {WS_POPUP, WS_CAPTION, WS_SYSMENU, WS_MINIMIZEBOX, WS_CLIPSIBLINGS};
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so comparing with the whole mask demands
  // both.
  for (const DWORD bit : present) EXPECT_EQ(style & bit, bit) << std::hex << bit;
  const DWORD absent[] = {WS_MAXIMIZEBOX, WS_THICKFRAME, WS_CHILD, WS_DISABLED};
  for (const DWORD bit : absent) EXPECT_EQ(style & bit, 0u) << std::hex << bit;
}

TEST_F(ApplicationWindow, IsCaptionedWithTheProgramNameThenWithTheTitle) {
  // One byte more than the size passed below, and zeroed, so even a truncated path stays
  // terminated.
  char path[MAX_PATH + 1] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  EXPECT_EQ(InitialCaption(path), "windows_tests");
  EXPECT_EQ(wintest::DescribeWindow(application_.Handle()).Caption, "windows_tests");

  application_.SetTitle(AppTitle);
  EXPECT_EQ(wintest::DescribeWindow(application_.Handle()).Caption, "Setup_Velmora2024_Win64");
}

TEST_F(ApplicationWindow, GoesAtTheEnd) {
  // Kept because Handle() is null after Destroy, while IsWindow needs the old value. TearDown then
  // calls Destroy a second time.
  const HWND window = application_.Handle();
  application_.Destroy();
  EXPECT_FALSE(IsWindow(window));
  EXPECT_EQ(application_.Handle(), nullptr);
}

}  // namespace
