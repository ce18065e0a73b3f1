// Tests of the display application: which picture each new-file event brings in, for folders that
// start empty, short, full, or lose pictures by hand; and the path that the log line names.
#include <filesystem>

#include "app_harness.h"

using namespace apptest;

namespace {

// Every picture has its own width, so the loaded image tells which file was brought in.
int widthOf(const std::string& name) {
    return 10 + (name[0] - 'a');
}

struct Step {
    std::vector<std::string> add;     // new scans, each newer than all before
    std::vector<std::string> remove;  // deleted by hand
    std::string announced;            // the path of the log line; empty: no event
    std::string broughtIn;
    int position;
    std::size_t listLength;
};

struct PositionRow {
    const char* name;
    int keep;
    std::vector<std::string> atSetUp;
    int positionAfterSetUp;
    std::string broughtInAtSetUp;  // empty: no transition
    std::vector<Step> steps;
};

}  // namespace

TEST(AppListPosition, Rule) {
    const PositionRow rows[] = {
        {"no picture at set-up",
         3,
         {},
         0,
         "",
         {
             {{}, {}, "", "", 0, 0},
             {{"a"}, {}, "a", "a", 0, 1},
             {{"b"}, {}, "b", "a", 0, 2},
             {{"c"}, {}, "c", "a", 0, 3},
             {{"d"}, {}, "d", "b", 0, 3},  // a pruned: the oldest is b now
         }},
        {"fewer than the keep count",
         5,
         {"a", "b", "c"},
         2,
         "c",
         {
             {{}, {}, "c", "c", 2, 3},  // the first check brings the set-up picture in once more
             {{"d"}, {}, "d", "c", 2, 4},
             {{"e"}, {}, "e", "c", 2, 5},
             {{"f"}, {}, "f", "d", 2, 5},
             {{"g"}, {}, "g", "e", 2, 5},
         }},
        {"the keep count",
         3,
         {"a", "b", "c"},
         2,
         "c",
         {
             {{}, {}, "c", "c", 2, 3},
             {{"d"}, {}, "d", "d", 2, 3},
             {{"e"}, {}, "e", "e", 2, 3},
         }},
        {"more than the keep count",
         3,
         {"a", "b", "c", "d"},
         2,
         "d",
         {
             {{}, {}, "d", "d", 2, 3},
             {{"e"}, {}, "e", "e", 2, 3},
             {{"f", "g"}, {}, "g", "g", 2, 3},
         }},
        {"pictures removed by hand",
         5,
         {"a", "b", "c", "d"},
         3,
         "d",
         {
             {{}, {}, "d", "d", 3, 4},
             {{}, {"c", "d"}, "b", "b", 1, 2},
             {{"e"}, {}, "e", "b", 1, 3},
             {{}, {"a", "b", "e"}, "", "", 1, 3},  // an empty folder raises nothing
             {{"f"}, {}, "f", "f", 0, 1},
         }},
    };

    for (const PositionRow& row : rows) {
        SCOPED_TRACE(row.name);
        AppRun run;
        run.writeSettings(row.keep, "255");  // cuts: each transition ends in the update that starts it
        for (const std::string& name : row.atSetUp) run.addPicture(name + ".png", widthOf(name), 8);
        ofApp* app = run.start();

        EXPECT_EQ(app->currentIndex, row.positionAfterSetUp);
        EXPECT_EQ(app->fading, !row.broughtInAtSetUp.empty());
        if (!row.broughtInAtSetUp.empty()) {
            EXPECT_EQ(app->nextImage.getWidth(), widthOf(row.broughtInAtSetUp));
        }
        run.finishFade();

        for (std::size_t i = 0; i < row.steps.size(); ++i) {
            const Step& step = row.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            for (const std::string& name : step.add) run.addPicture(name + ".png", widthOf(name), 8);
            for (const std::string& name : step.remove) std::filesystem::remove(run.pathOf(name + ".png"));
            run.log.clear();
            const std::size_t uploadsBefore = headless::uploads().size();

            run.checkFrame();

            if (step.announced.empty()) {
                EXPECT_TRUE(run.log.lines().empty()) << ::testing::PrintToString(run.log.lines());
                EXPECT_EQ(headless::uploads().size(), uploadsBefore);  // nothing loaded
            } else {
                EXPECT_EQ(run.log.lines(), std::vector<std::string>{noticeLine(
                                               "New file detected: " + run.pathOf(step.announced + ".png"))});
                EXPECT_EQ(headless::uploads().size(), uploadsBefore + 1);
                EXPECT_EQ(app->nextImage.getWidth(), widthOf(step.broughtIn));
                EXPECT_EQ(app->currentImage.getWidth(), widthOf(step.broughtIn));
            }
            EXPECT_EQ(app->currentIndex, step.position);
            EXPECT_EQ(app->fileList.size(), step.listLength);
        }
    }
}

TEST(AppListPosition, FirstCheckBringsTheSetUpPictureInAgain) {
    AppRun run;
    run.writeSettings(5, "5");
    const std::string a = run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    ASSERT_TRUE(app->fading);
    EXPECT_EQ(app->currentIndex, 0);
    EXPECT_EQ(app->fileList, std::vector<std::string>{a});

    run.frames(30);  // part-way through the fade-out
    ASSERT_EQ(app->alphaCurrent, 105);
    run.log.clear();
    const std::size_t uploadsBefore = headless::uploads().size();

    run.checkFrame();
    EXPECT_EQ(run.log.lines(), std::vector<std::string>{noticeLine("New file detected: " + a)});
    EXPECT_EQ(headless::uploads().size(), uploadsBefore + 1);  // loaded again
    EXPECT_EQ(app->alphaCurrent, 250);                         // the transition started over
    EXPECT_EQ(1 + run.finishFade(), 101);

    // Only once: later checks with nothing new announce nothing.
    run.log.clear();
    run.checkFrame();
    run.checkFrame();
    EXPECT_TRUE(run.log.lines().empty());
    EXPECT_FALSE(app->fading);
}
