// simpc's text view of a running dialog: rows as the template lays them out, and how often it prints.
#include "tools/simpc/dialog_view.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Checks the text that simpc prints for a dialog, first as rows made from one state, then as lines
// written while the state changes. Dialog() builds a window by hand, DialogRows turns it into
// rows, and DialogView compares successive states and writes to a stream in memory, which the
// fixture's lines() reads back. Time is passed in with each update, so the intervals are exact and
// nothing waits.
constexpr sim::Nanos kSecond = 1'000'000'000;

sim::ControlState Text(const std::wstring& text, int x, int y, int height = 9) {
    sim::ControlState c;
    c.text = text;
    c.x = x;
    c.y = y;
    c.width = 60;
    c.height = height;
    return c;
}

sim::ControlState Bar(int pos, int x, int y) {
    // No range is set, so the position reads as a percentage: each of the 20 cells drawn stands
    // for 5, and 40 fills 8 of them.
    sim::ControlState c = Text(L"", x, y);
    c.progress = true;
    c.pos = pos;
    return c;
}

// A dialog like HubFlash's: status line, overall bar, version line, one hub row, OK.
sim::DialogState Dialog() {
    sim::DialogState state;
    state.title = L"Update Tool";
    state.windowVisible = true;
    state.controls[1003] = Text(L"Processing!!", 7, 4, 27);
    state.controls[1003].hasColour = true;
    state.controls[1003].colour = os::Rgb(0, 0, 255);
    state.controls[1003].fontHeight = 40;
    state.controls[1002] = Bar(0, 7, 34);
    state.controls[1034] = Text(L"Update Version:", 7, 51);
    state.controls[1005] = Text(L"130509030201", 92, 51);
    state.controls[1000] = Text(L"Display Device Number", 218, 51, 18);
    // It shares y = 51 with the version line, so the expected third row also proves that a hidden
    // control adds nothing to a visible row.
    state.controls[1000].visible = false;
    state.controls[1015] = Text(L"Hub 1:", 7, 76);
    state.controls[1018] = Text(L"121306000201", 67, 76);
    // This id is lower than those of the two texts beside it, yet the bar is expected last in the
    // row: x decides the order, not the id.
    state.controls[1014] = Bar(40, 140, 76);
    state.controls[1014].hasColour = true;
    state.controls[1014].colour = os::Rgb(50, 250, 50);
    state.controls[1008] = Text(L"OK", 118, 172, 16);
    state.controls[1008].button = true;
    state.controls[1008].enabled = false;
    return state;
}

std::vector<std::string> Texts(const sim::DialogState& state) {
    std::vector<std::string> texts;
    for (const auto& row : simpc::DialogRows(state)) texts.push_back(row.text);
    return texts;
}

TEST(DialogRows, FollowTheTemplateRowByRow) {
    EXPECT_EQ(Texts(Dialog()), (std::vector<std::string>{
                                   "Processing!! (blue, 40)",
                                   "[....................]",
                                   "Update Version:  130509030201",
                                   "Hub 1:  121306000201  [########............] green",
                                   "[OK] disabled",
                               }));
}

TEST(DialogRows, ShowThePercentageOnlyOfATextBarWithItsTextOn) {
    sim::DialogState state = Dialog();
    // Dialog() leaves both flags unset, which is why the same bar has no number in the test above.
    state.controls[1002].percentText = true;
    state.controls[1002].percentShown = true;
    state.controls[1002].pos = 55;
    EXPECT_EQ(Texts(state)[1], "[###########.........] 55%");
    // All three controls at y = 76 go, which takes the five rows down to four.
    state.controls[1015].visible = state.controls[1018].visible = state.controls[1014].visible = false;
    EXPECT_EQ(Texts(state).size(), 4u) << "a hidden row is no row";
}

TEST(ColourName, NamesTheNearestColour) {
    // The shades need not be pure: 250, 50, 50 is still red, so comparing for equality with the
    // basic colours would not do.
    EXPECT_EQ(simpc::ColourName(os::Rgb(250, 50, 50)), "red");
    EXPECT_EQ(simpc::ColourName(os::Rgb(50, 255, 50)), "green");
    EXPECT_EQ(simpc::ColourName(os::Rgb(255, 165, 0)), "orange");
    EXPECT_EQ(simpc::ColourName(os::Rgb(0, 0, 255)), "blue");
}

class DialogViewTest : public ::testing::Test {
protected:
    // The stream stores its buffer's address and size through these pointers. Members are
    // initialised in the order of their declaration, so buffer_ and size_ must stay before out_,
    // and out_ before view.
    DialogViewTest() : out_(open_memstream(&buffer_, &size_)), view(out_, 5 * kSecond) {}
    ~DialogViewTest() override {
        // Closing comes first, since the stream uses the buffer until then; afterwards the memory
        // is the caller's to free. The view is destroyed only after this body, so its destructor
        // must not write.
        std::fclose(out_);
        std::free(buffer_);
    }
    // The lines printed since the last call.
    std::vector<std::string> lines() {
        // buffer_ and size_ are up to date only after a flush.
        std::fflush(out_);
        std::vector<std::string> out;
        std::string all(buffer_, size_);
        // An offset and not a pointer, because the buffer may move as it grows. It advances only
        // past a newline, so an unfinished line waits for the next call.
        std::size_t from = read_;
        for (std::size_t end; (end = all.find('\n', from)) != std::string::npos; from = end + 1) {
            out.push_back(all.substr(from, end - from));
        }
        read_ = from;
        return out;
    }

    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::size_t read_ = 0;
    std::FILE* out_;
    simpc::DialogView view;
};

TEST_F(DialogViewTest, PrintsTheWholeWindowOnceThenOnlyWhatChanged) {
    sim::DialogState state = Dialog();
    view.update(0, 1000, state);
    const auto first = lines();
    // The title and the five rows.
    ASSERT_EQ(first.size(), 6u);
    EXPECT_EQ(first[0], "    0.000s [1000] Update Tool");
    EXPECT_EQ(first[1], "    0.000s [1000] | Processing!! (blue, 40)");

    state.controls[1003].text = L"Pass!!";
    state.controls[1003].colour = os::Rgb(0, 255, 0);
    view.update(kSecond, 1000, state);
    EXPECT_EQ(lines(), std::vector<std::string>{"    1.000s [1000] | Pass!! (green, 40)"});

    view.update(2 * kSecond, 1000, state);
    EXPECT_TRUE(lines().empty()) << "nothing changed";
}

TEST_F(DialogViewTest, AMovingBarIsShownAtMostOncePerIntervalAndAtTheEnd) {
    sim::DialogState state = Dialog();
    view.update(0, 1000, state);
    // Drops the first print of the whole window, so that the checks below see only what follows
    // it.
    lines();
    for (int step = 1; step <= 40; ++step) {
        state.controls[1002].pos = step;
        // The LL is needed: from step 27 on the product, 2,160,000,000, no longer fits a 32-bit
        // int.
        view.update(step * 80'000'000LL, 1000, state);
    }
    // 3.2 s of animation: no line yet; then the bar's row once the interval has passed.
    EXPECT_TRUE(lines().empty());
    state.controls[1002].pos = 70;
    view.update(5 * kSecond, 1000, state);
    EXPECT_EQ(lines(), std::vector<std::string>{"    5.000s [1000] | [##############......]"});
    // A change of colour is shown at once.
    state.controls[1002].pos = 100;
    state.controls[1002].hasColour = true;
    state.controls[1002].colour = os::Rgb(250, 50, 50);
    view.update(5 * kSecond + 80'000'000, 1000, state);
    EXPECT_EQ(lines(), std::vector<std::string>{"    5.080s [1000] | [####################] red"});
    // A move held back is printed when the run ends.
    state.controls[1002].pos = 50;
    // Only 0.92 s after the last print at 5.080 s, so the move is held back, and flush prints it
    // with its own time.
    view.update(6 * kSecond, 1000, state);
    EXPECT_TRUE(lines().empty());
    view.flush(7 * kSecond);
    EXPECT_EQ(lines(), std::vector<std::string>{"    7.000s [1000] | [##########..........] red"});
}

TEST_F(DialogViewTest, AHiddenWindowShowsNothing) {
    sim::DialogState state = Dialog();
    state.windowVisible = false;
    view.update(0, 1000, state);
    // The flush must stay silent too: a hidden window leaves nothing held back to print at the
    // end.
    view.flush(kSecond);
    EXPECT_TRUE(lines().empty());
}

}  // namespace
