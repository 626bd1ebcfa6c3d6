#pragma once
// Sees top-level windows being mapped on an X server, from a connection of our own.

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace bench {

class MapWatch {
public:
    MapWatch() = default;
    ~MapWatch();
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;

    // Connects to the display and listens for maps of the root's children; false when it cannot
    // (or the bench was built without xcb).
    bool open(const QString& display);

    // Forgets maps seen so far.
    void drain();

    // Blocks until a top-level window with that title is mapped; its id, or none at the deadline.
    std::optional<std::uint32_t> waitForMap(const QString& title,
                                            std::chrono::milliseconds deadline);

private:
    QString windowTitle(std::uint32_t window);

    struct Connection;
    Connection* m_x = nullptr;
};

}  // namespace bench
