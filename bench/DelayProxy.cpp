// A loopback TCP port in front of a server's Unix socket that holds every
// chunk of bytes, each way, for half the given delay before passing it on,
// so that every round trip through it costs the whole delay more, as over
// a slow network; the bytes' rate is not limited. Serves any number of
// connections, each on two threads of its own, until it is killed.
//   delay-proxy UNIX_SOCKET ROUND_TRIP_MS
// Prints the port it listens on as the first line of stdout.

#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Copies from `from` to `to`, each chunk held until `delay` after it came;
// a chunk read while earlier ones wait is not held longer for them.
void pump(int from, int to, Clock::duration delay) {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<Clock::time_point, std::vector<char>>> queue;
    bool ended = false;
    std::thread writer([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            ready.wait(lock, [&] { return ended || !queue.empty(); });
            if (queue.empty())
                break;
            auto [due, bytes] = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            std::this_thread::sleep_until(due);
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(to, bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += std::size_t(n);
            }
            lock.lock();
        }
        shutdown(to, SHUT_WR);
    });
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        const std::lock_guard lock(mutex);
        queue.emplace_back(Clock::now() + delay,
                           std::vector<char>(buffer.begin(), buffer.begin() + n));
        ready.notify_one();
    }
    {
        const std::lock_guard lock(mutex);
        ended = true;
        ready.notify_one();
    }
    writer.join();
}

int connectToServer(const std::string& socketPath) {
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(server);
        return -1;
    }
    return server;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s UNIX_SOCKET ROUND_TRIP_MS\n", argv[0]);
        return 2;
    }
    const std::string socketPath = argv[1];
    const auto oneWay = std::chrono::microseconds(std::llround(std::atof(argv[2]) * 500.0));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::perror("delay-proxy: no loopback port");
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::printf("%d\n", ntohs(address.sin_port));
    std::fflush(stdout);
    for (;;) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        // Nagle's wait would add its own delay to the small messages.
        const int on = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const int server = connectToServer(socketPath);
        if (server < 0) {
            close(client);
            continue;
        }
        std::thread([client, server, oneWay] {
            std::thread back([&] { pump(server, client, oneWay); });
            pump(client, server, oneWay);
            back.join();
            close(client);
            close(server);
        }).detach();
    }
}
