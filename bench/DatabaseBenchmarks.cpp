// The records in PostgreSQL, timed: a load of a million records of one
// category (over one connection and over four sharing a snapshot), a save
// of 100 new records and 100 corrections straight and over a link that adds
// 2 ms to every round trip, and the import of a million-line file. Prints
// the median of each; asserts nothing.
//   database-benchmarks CONNINFO UNIX_SOCKET_FOLDER PORT [LINES] [ROUNDS]
// CONNINFO names an empty database the benchmark may fill; the socket
// folder and port are the server's, for the delaying proxy. bench/
// database-benchmarks.sh starts a throwaway server and runs it.

#include "DatabaseStore.h"
#include "DatabaseTransfer.h"
#include "PgConnection.h"
#include "SampleFiles.h"
#include "SchemaSql.h"
#include "TextBridge.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A loopback TCP port whose bytes reach the server's Unix socket each way
// `delay` late, so that every round trip costs twice the delay, as over a
// slow network. One connection at a time is enough for the save.
class DelayingProxy {
public:
    DelayingProxy(std::string socketPath, std::chrono::microseconds delay)
        : socketPath_(std::move(socketPath)), delay_(delay) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener_, 4) != 0)
            throw std::runtime_error("proxy: no loopback port");
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~DelayingProxy() {
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        acceptor_.join();
        for (std::thread& t : pumps_)
            t.join();
    }
    int port() const { return port_; }

private:
    void acceptLoop() {
        for (;;) {
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath_.c_str());
            if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                close(client);
                close(server);
                continue;
            }
            pumps_.emplace_back([this, client, server] { pump(client, server); });
            pumps_.emplace_back([this, client, server] { pump(server, client); });
        }
    }
    // Copies from `from` to `to`, each chunk held until `delay` after it came.
    void pump(int from, int to) {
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
            std::lock_guard lock(mutex);
            queue.emplace_back(Clock::now() + delay_,
                               std::vector<char>(buffer.begin(), buffer.begin() + n));
            ready.notify_one();
        }
        {
            std::lock_guard lock(mutex);
            ended = true;
            ready.notify_one();
        }
        writer.join();
    }

    std::string socketPath_;
    std::chrono::microseconds delay_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    std::vector<std::thread> pumps_;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CONNINFO UNIX_SOCKET_FOLDER PORT [LINES] [ROUNDS]\n",
                     argv[0]);
        return 2;
    }
    textbridge::fixNarrowCodePage("UTF-8");
    const std::string conninfo = argv[1];
    const std::string socketPath = std::string(argv[2]) + "/.s.PGSQL." + argv[3];
    const std::size_t lines = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 1000000;
    const int rounds = argc > 5 ? std::atoi(argv[5]) : 5;
    try {
        PgConnection db(conninfo);
        schema::createSchema(db);
        QTemporaryDir folder;
        writeSampleFiles(folder.path(), lines, true);

        std::vector<double> imports;
        for (int r = 0; r < rounds; ++r) {
            db.run("TRUNCATE delivery, imports");
            const auto start = Clock::now();
            importCategoryFiles(db, folder.path(), false);
            imports.push_back(milliseconds(Clock::now() - start));
        }
        db.run("VACUUM ANALYZE delivery");
        std::printf("import of a %zu-line file: %.0f ms\n", lines, median(imports));

        std::vector<double> one, four;
        for (int r = 0; r < rounds; ++r) {
            for (int connections : {1, 4}) {
                Objects store;
                DatabaseStore database(conninfo);
                database.connection();
                const auto start = Clock::now();
                database.load(store, {connections});
                (connections == 1 ? one : four).push_back(milliseconds(Clock::now() - start));
                if (store.size(0) != lines)
                    throw std::runtime_error("the load read a wrong number of records");
            }
        }
        std::printf("load of %zu records, one connection: %.0f ms\n", lines, median(one));
        std::printf("load of %zu records, four connections over one snapshot: %.0f ms\n", lines,
                    median(four));

        DelayingProxy proxy(socketPath, std::chrono::microseconds(1000));
        const std::string delayed =
            conninfo + " host=127.0.0.1 port=" + std::to_string(proxy.port());
        for (const bool overProxy : {false, true}) {
            DatabaseStore database(overProxy ? delayed : conninfo);
            Objects saving;
            database.load(saving);
            std::vector<double> saves;
            std::size_t next = 0;
            for (int r = 0; r < rounds * 2; ++r) {
                for (int n = 0; n < 100; ++n) {
                    saving.pushPending(Delivery(n, 1, "Белый", "Новый", "Марка", 1, 2, 3, 4));
                    Delivery changed = saving.deliv[next];
                    ++changed.cost;
                    saving.replaceRecord(next, changed);
                    next = (next + 997) % lines;
                }
                const auto start = Clock::now();
                const DatabaseSaveReport report = database.save(saving);
                saves.push_back(milliseconds(Clock::now() - start));
                if (report.inserted[0] != 100 || report.corrected[0] != 100)
                    throw std::runtime_error("the save did not write every change");
            }
            std::printf("save of 100 new and 100 corrections%s: %.1f ms\n",
                        overProxy ? ", 2 ms added to each round trip" : "", median(saves));
        }
        std::printf("keys per record: %zu bytes\n", RecordKeys::bytesPerRecord);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
