#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vestari {

// Observer list; connect() returns a Connection that disconnects on destruction. emit is synchronous, on the
// emitting thread. Slots may disconnect themselves or others, or connect new slots, while an emit runs; a slot
// disconnected during an emit is not called after its disconnection, and one connected during an emit waits for
// the next. A Connection may outlive its Signal.
template <class... Args>
class Signal {
    struct Slot {
        std::uint64_t id;
        std::shared_ptr<std::function<void(Args...)>> function;
    };
    struct State {
        std::mutex mutex;
        std::vector<Slot> slots;
        std::uint64_t nextID = 1;
        void remove(std::uint64_t id) {
            std::lock_guard<std::mutex> guard(mutex);
            for (auto it = slots.begin(); it != slots.end(); ++it) {
                if (it->id == id) {
                    // Clearing the shared function stops a snapshot taken by a running emit from calling it.
                    *it->function = nullptr;
                    slots.erase(it);
                    return;
                }
            }
        }
    };

public:
    class Connection {
    public:
        Connection() = default;
        Connection(Connection&& other) noexcept : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0)) {}
        Connection& operator=(Connection&& other) noexcept {
            if (this != &other) {
                disconnect();
                state_ = std::move(other.state_);
                id_ = std::exchange(other.id_, 0);
            }
            return *this;
        }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        ~Connection() { disconnect(); }

        void disconnect() {
            if (auto state = state_.lock()) state->remove(id_);
            state_.reset();
            id_ = 0;
        }
        bool connected() const { return id_ != 0 && !state_.expired(); }

    private:
        friend class Signal;
        Connection(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    Signal() : state_(std::make_shared<State>()) {}
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;

    // Listening changes nothing the owner shows: a holder of a const reference may listen too.
    [[nodiscard]] Connection connect(std::function<void(Args...)> function) const {
        std::lock_guard<std::mutex> guard(state_->mutex);
        auto id = state_->nextID++;
        state_->slots.push_back(Slot{id, std::make_shared<std::function<void(Args...)>>(std::move(function))});
        return Connection(state_, id);
    }

    void emit(const Args&... args) const {
        std::vector<std::shared_ptr<std::function<void(Args...)>>> snapshot;
        {
            std::lock_guard<std::mutex> guard(state_->mutex);
            snapshot.reserve(state_->slots.size());
            for (const auto& slot : state_->slots) snapshot.push_back(slot.function);
        }
        for (const auto& function : snapshot) {
            std::function<void(Args...)> call;
            {
                std::lock_guard<std::mutex> guard(state_->mutex);
                call = *function; // null once disconnected
            }
            if (call) call(args...);
        }
    }

    std::size_t connectionCount() const {
        std::lock_guard<std::mutex> guard(state_->mutex);
        return state_->slots.size();
    }

private:
    std::shared_ptr<State> state_;
};

} // namespace vestari
