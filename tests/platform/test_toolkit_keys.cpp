/*
 * Pins two conversions to fixed numbers: GDK keyvals to virtual key codes, and scroll deltas to
 * signed wheel units.
 */
#include <gtest/gtest.h>

#include <gdk/gdkkeysyms.h>

#include "platform/toolkit.h"

namespace zp::ui {
namespace {

TEST(ToolkitKeys, GdkKeyvalsAsVirtualKeys) {
  // A lowercase letter gives its capital's code (a is 65), keypad Enter gives the same 13 as
  // Return, and a keyval without a virtual key, such as schwa, gives 0.
  const std::pair<unsigned, int> cases[] = {
      {GDK_KEY_a, 65},           {GDK_KEY_Z, 90},          {GDK_KEY_0, 48},           {GDK_KEY_9, 57},
      {GDK_KEY_F1, 112},         {GDK_KEY_F11, 122},       {GDK_KEY_F24, 135},        {GDK_KEY_Return, 13},
      {GDK_KEY_KP_Enter, 13},    {GDK_KEY_Escape, 27},     {GDK_KEY_space, 32},       {GDK_KEY_Left, 37},
      {GDK_KEY_KP_Down, 40},     {GDK_KEY_Delete, 46},     {GDK_KEY_Page_Down, 34},   {GDK_KEY_Control_L, 162},
      {GDK_KEY_Control_R, 163},  {GDK_KEY_Shift_L, 160},   {GDK_KEY_Alt_R, 165},      {GDK_KEY_Super_L, 91},
      {GDK_KEY_KP_0, 96},        {GDK_KEY_KP_9, 105},      {GDK_KEY_KP_Add, 107},     {GDK_KEY_KP_Decimal, 110},
      {GDK_KEY_semicolon, 186},  {GDK_KEY_equal, 187},     {GDK_KEY_comma, 188},      {GDK_KEY_minus, 189},
      {GDK_KEY_period, 190},     {GDK_KEY_slash, 191},     {GDK_KEY_grave, 192},      {GDK_KEY_bracketleft, 219},
      {GDK_KEY_backslash, 220},  {GDK_KEY_bracketright, 221}, {GDK_KEY_apostrophe, 222}, {GDK_KEY_ISO_Left_Tab, 9},
      {GDK_KEY_schwa, 0},        {GDK_KEY_VoidSymbol, 0},
  };
  // The keyval of a failed row is printed in hexadecimal, the form gdkkeysyms.h writes them in.
  for (const auto& [kv, vk] : cases) EXPECT_EQ(vk_of_keyval(kv), vk) << std::hex << kv;
}

// A delta of 1 is 120 units with the sign turned round, and fractions scale with it: 0.25 gives
// -30.
TEST(ToolkitKeys, WheelUnits) {
  EXPECT_EQ(wheel_of_delta(-1), 120);  // up, away from the user
  EXPECT_EQ(wheel_of_delta(1), -120);
  EXPECT_EQ(wheel_of_delta(0.25), -30);
  EXPECT_EQ(wheel_of_delta(-2.5), 300);
}

}  // namespace
}  // namespace zp::ui
