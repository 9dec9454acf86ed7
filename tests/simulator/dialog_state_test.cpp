// What a simulated process's dialog keeps of the calls a program makes on it, for tests to read: each
// control's font as set, and each timer's period while it runs.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/simulated_pc.h"

namespace {

TEST(DialogStateTest, AControlKeepsTheFontItWasLastGiven) {
    tests::SimulatedPc pc;
    pc.run([](os::System& system) {
        os::Dialog& dialog = system.ui().dialog();
        dialog.setFont(7, L"Arial", 40, true);
        const sim::ControlState bold = tests::SimulatedPc::Control(system, 7);
        EXPECT_EQ(bold.fontFace, L"Arial");
        EXPECT_EQ(bold.fontHeight, 40);
        EXPECT_TRUE(bold.fontBold);
        dialog.setFont(7, L"Courier New", 20, false);
        const sim::ControlState plain = tests::SimulatedPc::Control(system, 7);
        EXPECT_EQ(plain.fontFace, L"Courier New");
        EXPECT_EQ(plain.fontHeight, 20);
        EXPECT_FALSE(plain.fontBold);
        EXPECT_EQ(tests::SimulatedPc::Control(system, 8).fontFace, L"") << "a control without a font of its own";
    });
}

TEST(DialogStateTest, ATimerHasItsPeriodUntilItIsKilled) {
    tests::SimulatedPc pc;
    pc.run([](os::System& system) {
        os::Dialog& dialog = system.ui().dialog();
        EXPECT_EQ(tests::SimulatedPc::Timer(system, 1), std::nullopt);
        dialog.setTimer(1, 80);
        dialog.setTimer(2, 500);
        EXPECT_EQ(tests::SimulatedPc::Timer(system, 1), 80u);
        dialog.setTimer(1, 100);
        EXPECT_EQ(tests::SimulatedPc::Timer(system, 1), 100u);
        dialog.killTimer(1);
        EXPECT_EQ(tests::SimulatedPc::Timer(system, 1), std::nullopt);
        EXPECT_EQ(tests::SimulatedPc::Timer(system, 2), 500u);
    });
}

}  // namespace
