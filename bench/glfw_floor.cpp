// Benchmark floor for display_cpu.py: a full-screen GLFW window with an OpenGL context whose loop
// only polls events and sleeps to the next 1/60 s mark, as the display's loop does when no frame
// changes. It draws nothing and swaps nothing. Runs until its window is closed or it is terminated.
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <thread>

int main() {
    if (!glfwInit()) {
        std::fprintf(stderr, "glfw_floor: GLFW could not start\n");
        return 1;
    }
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    const GLFWvidmode* mode = monitor ? glfwGetVideoMode(monitor) : nullptr;
    if (!mode) {
        std::fprintf(stderr, "glfw_floor: no monitor\n");
        glfwTerminate();
        return 1;
    }
    glfwWindowHint(GLFW_AUTO_ICONIFY, GLFW_FALSE);
    GLFWwindow* window = glfwCreateWindow(mode->width, mode->height, "glfw_floor", monitor, nullptr);
    if (!window) {
        std::fprintf(stderr, "glfw_floor: no window\n");
        glfwTerminate();
        return 1;
    }
    glfwMakeContextCurrent(window);
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 60));
    auto next = Clock::now();
    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();
        next += period;
        std::this_thread::sleep_until(next);
    }
    glfwDestroyWindow(window);
    glfwTerminate();
    return 0;
}
