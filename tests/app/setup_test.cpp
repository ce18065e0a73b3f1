// Tests of the display application's set-up: its log lines and their order, a scan folder with
// nothing to show, and a picture file that cannot be loaded.
#include <filesystem>

#include "app_harness.h"

using namespace apptest;

namespace {

std::string listingError(const std::string& folder) {
    return errorLine("ofDirectory: listDir:() source directory does not exist: \"" + folder + "\"");
}

}  // namespace

TEST(AppSetUp, LogOrder) {
    const std::vector<std::string> getterLines = {
        errorLine("Setting not found: scanDirPath"),
        noticeLine("Float setting not found, using default: scanDirCheckDurationSecf"),
        noticeLine("Integer setting not found, using default: numScanFilesToKeep"),
        noticeLine("Float setting not found, using default: fadeSpeed"),
    };
    std::vector<std::string> missingLines{errorLine("Could not open settings file: settings.json")};
    missingLines.insert(missingLines.end(), getterLines.begin(), getterLines.end());
    missingLines.push_back(errorLine("Failed to load settings."));
    std::vector<std::string> unparsedLines = getterLines;
    unparsedLines.push_back(errorLine("Failed to load settings."));

    struct Row {
        const char* name;
        bool loadable;         // the test's own settings, naming its scan folder
        const char* contents;  // otherwise: the file's bytes, or nullptr for no file
        std::vector<std::string> settingsLines;
    };
    const Row rows[] = {
        {"loadable", true, nullptr, {noticeLine("Settings loaded.")}},
        {"missing", false, nullptr, missingLines},
        {"unparseable", false, "{\"fadeSpeed\": 3,", unparsedLines},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        AppRun run;
        if (row.loadable) run.writeSettings(5, "5");
        if (row.contents) testsupport::writeFile(run.data / "settings.json", row.contents);
        // A missing scan folder makes the watcher's set-up write lines of its own, which come after.
        std::filesystem::remove(run.scanDir);
        ofApp* app = run.start();

        const std::string defaultFolder = "C:/Orvanne/NewScan";  // relative here: inside the data folder
        const std::string folder = row.loadable ? run.scanDir : run.data / defaultFolder;
        const std::vector<std::string>& lines = run.log.lines();
        ASSERT_GT(lines.size(), row.settingsLines.size()) << ::testing::PrintToString(lines);
        EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + row.settingsLines.size()),
                  row.settingsLines);
        for (std::size_t i = row.settingsLines.size(); i < lines.size(); ++i) EXPECT_EQ(lines[i], listingError(folder));

        // Whatever the settings, the program runs on, on the defaults where the file gave nothing.
        EXPECT_EQ(app->scanDirPath, row.loadable ? run.scanDir : defaultFolder);
        EXPECT_EQ(app->fadeSpeed, 5.0f);
        EXPECT_TRUE(app->fullscreen);
        EXPECT_EQ(ofGetRectMode(), OF_RECTMODE_CENTER);
    }
}

TEST(AppSetUp, NothingToShow) {
    for (const bool folderExists : {true, false}) {
        SCOPED_TRACE(folderExists ? "empty folder" : "missing folder");
        AppRun run;
        run.writeSettings(5, "5");
        if (!folderExists) std::filesystem::remove(run.scanDir);
        ofApp* app = run.start();

        EXPECT_EQ(app->currentIndex, 0);
        EXPECT_FALSE(app->fading);
        EXPECT_EQ(app->alphaCurrent, 255);
        EXPECT_EQ(app->alphaNext, 0);
        EXPECT_TRUE(app->fileList.empty());
        EXPECT_FALSE(app->nextImage.isAllocated());

        run.frames(3);
        run.checkFrame();  // the first check finds nothing to announce
        EXPECT_FALSE(app->fading);
        // Black once; the same black again is not drawn anew.
        ASSERT_EQ(headless::frames().size(), 4u);
        for (std::size_t i = 0; i < headless::frames().size(); ++i) EXPECT_EQ(headless::frames()[i].presented, i == 0) << i;
        {
            const headless::Frame& frame = headless::frames()[0];
            ASSERT_EQ(frame.clears.size(), 1u);
            EXPECT_EQ(frame.clears[0].r, 0.0f);
            EXPECT_EQ(frame.clears[0].g, 0.0f);
            EXPECT_EQ(frame.clears[0].b, 0.0f);
            EXPECT_EQ(frame.clears[0].a, 1.0f);
            EXPECT_TRUE(frame.quads.empty());
        }
        for (const std::string& line : run.log.lines())
            EXPECT_EQ(line.find("New file detected"), std::string::npos) << line;

        // The first picture to arrive is brought in by its event.
        if (!folderExists) std::filesystem::create_directory(run.scanDir);
        const std::string a = run.addPicture("a.png", 40, 30);
        run.log.clear();
        run.checkFrame();
        EXPECT_EQ(run.log.lines(), std::vector<std::string>{noticeLine("New file detected: " + a)});
        EXPECT_TRUE(app->fading);
        EXPECT_EQ(app->currentIndex, 0);
        EXPECT_EQ(app->nextImage.getWidth(), 40.0f);
    }
}

TEST(AppSetUp, UnloadablePicture) {
    AppRun run;
    run.writeSettings(1, "5");
    run.addPicture("a.png", 40, 30);
    ofApp* app = run.start();
    run.settle();

    const std::string bad = run.addUnloadable("b.png");
    run.log.clear();
    run.checkFrame();
    EXPECT_EQ(run.log.lines(),
              (std::vector<std::string>{noticeLine("New file detected: " + bad),
                                        errorLine("ofImage: loadImage(): couldn't load image from \"" + bad + "\"")}));
    EXPECT_FALSE(app->nextImage.isAllocated());
    EXPECT_EQ(app->currentIndex, 0);

    // The picture on show fades out as usual; keys stay ignored for the whole length.
    ASSERT_EQ(run.lastQuads().size(), 1u);
    EXPECT_EQ(textureSize(run.lastQuads()[0].texture), std::make_pair(40, 30));
    run.frames(28);
    headless::pressKey(' ');
    run.frame();  // update 30: fading out
    EXPECT_FALSE(app->clearAfterFade);
    run.frames(39);
    headless::pressKey('q');
    run.frame();  // update 70: fading in nothing; the outgoing picture at alpha 0 is not drawn
    EXPECT_TRUE(run.lastQuads().empty());
    const int updates = 70;
    EXPECT_FALSE(app->clearAfterFade);
    EXPECT_TRUE(app->fullscreen);
    EXPECT_EQ(updates + run.finishFade(), 101);

    EXPECT_EQ(app->alphaNext, 255);
    EXPECT_FALSE(app->currentImage.isAllocated());
    run.frames(3);
    EXPECT_TRUE(run.lastQuads().empty());
}
