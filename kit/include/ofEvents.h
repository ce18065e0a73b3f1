// Kit layer: events with listener priorities and synchronous notification.
// Listeners run in ascending priority (equal priorities in the order added), on the notifying
// thread, inside ofNotifyEvent; the payload reaches each of them by reference. A listener that
// returns true consumes the event and stops the later ones. Listeners are never removed: the
// program keeps its one listener for the life of the event.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <vector>

enum ofEventOrder { OF_EVENT_ORDER_BEFORE_APP = 0, OF_EVENT_ORDER_APP = 100, OF_EVENT_ORDER_AFTER_APP = 200 };

template <typename T>
class ofEvent {
public:
    ofEvent() = default;
    // An event is owned by one object and never copied with it.
    ofEvent(const ofEvent&) = delete;
    ofEvent& operator=(const ofEvent&) = delete;

    void add(std::function<bool(T&)> call, int priority) {
        std::lock_guard<std::mutex> lock(mutex);
        auto at = std::upper_bound(listeners.begin(), listeners.end(), priority,
                                   [](int p, const Listener& l) { return p < l.priority; });
        listeners.insert(at, Listener{std::move(call), priority});
    }

    // Returns true when a listener consumed the event.
    bool notify(T& payload) {
        std::vector<Listener> snapshot;
        {
            // Listeners run outside the lock, so they may add listeners themselves.
            std::lock_guard<std::mutex> lock(mutex);
            snapshot = listeners;
        }
        for (auto& listener : snapshot) {
            if (listener.call(payload)) return true;
        }
        return false;
    }

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mutex);
        return listeners.size();
    }

private:
    struct Listener {
        std::function<bool(T&)> call;
        int priority;
    };
    mutable std::mutex mutex;
    std::vector<Listener> listeners;
};

template <typename T, typename Obj>
void ofAddListener(ofEvent<T>& event, Obj* object, void (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
    event.add([object, method](T& payload) {
        (object->*method)(payload);
        return false;
    }, priority);
}

template <typename T, typename Obj>
void ofAddListener(ofEvent<T>& event, Obj* object, bool (Obj::*method)(T&), int priority = OF_EVENT_ORDER_AFTER_APP) {
    event.add([object, method](T& payload) { return (object->*method)(payload); }, priority);
}

template <typename T>
bool ofNotifyEvent(ofEvent<T>& event, T& payload) {
    return event.notify(payload);
}
