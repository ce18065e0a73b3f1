// Tests of the kit's events: priority order, the shared payload, consuming, synchronous calls.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ofEvents.h"

namespace {

struct Recorder {
    std::vector<std::string> calls;
    std::string name = "recorder";
    void onPath(std::string& path) {
        calls.push_back(name + ":" + path);
        path += "+" + name;
    }
    bool consume(std::string& path) {
        calls.push_back(name + " consumed " + path);
        return true;
    }
};

}  // namespace

TEST(Events, ListenersRunInAscendingPriorityThenInTheOrderAdded) {
    ofEvent<std::string> event;
    std::vector<int> order;
    const int priorities[] = {300, 100, 200, 100, 0};
    for (int i = 0; i < 5; ++i) {
        event.add([&order, i](std::string&) {
            order.push_back(i);
            return false;
        }, priorities[i]);
    }
    std::string payload = "p";
    EXPECT_FALSE(ofNotifyEvent(event, payload));
    EXPECT_EQ(order, (std::vector<int>{4, 1, 3, 2, 0}));
}

TEST(Events, ThePayloadIsSharedByReference) {
    ofEvent<std::string> event;
    Recorder first, second;
    first.name = "first";
    second.name = "second";
    ofAddListener(event, &second, &Recorder::onPath, 200);
    ofAddListener(event, &first, &Recorder::onPath, 100);
    std::string payload = "a.jpg";
    ofNotifyEvent(event, payload);
    EXPECT_EQ(first.calls, std::vector<std::string>{"first:a.jpg"});
    EXPECT_EQ(second.calls, std::vector<std::string>{"second:a.jpg+first"});
    EXPECT_EQ(payload, "a.jpg+first+second");
}

TEST(Events, AConsumingListenerStopsTheLaterOnes) {
    ofEvent<std::string> event;
    Recorder early, stopper, late;
    early.name = "early";
    stopper.name = "stopper";
    late.name = "late";
    ofAddListener(event, &late, &Recorder::onPath, 300);
    ofAddListener(event, &stopper, &Recorder::consume, 200);
    ofAddListener(event, &early, &Recorder::onPath, 100);
    std::string payload = "x";
    EXPECT_TRUE(ofNotifyEvent(event, payload));
    EXPECT_EQ(early.calls.size(), 1u);
    EXPECT_EQ(stopper.calls, std::vector<std::string>{"stopper consumed x+early"});
    EXPECT_TRUE(late.calls.empty());
}

TEST(Events, AListenerMayAddAListenerWhileBeingCalled) {
    ofEvent<std::string> event;
    int laterCalls = 0;
    event.add([&](std::string&) {
        event.add([&](std::string&) {
            ++laterCalls;
            return false;
        }, 0);
        return false;
    }, 0);
    std::string payload;
    ofNotifyEvent(event, payload);
    EXPECT_EQ(laterCalls, 0) << "added during this notification, called from the next";
    ofNotifyEvent(event, payload);
    EXPECT_EQ(laterCalls, 1);
    EXPECT_EQ(event.size(), 3u);
}
