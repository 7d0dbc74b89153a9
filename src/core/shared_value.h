#pragma once
// A value written by one thread and read by others: the writer replaces it whole,
// a reader takes the current snapshot once and keeps using that.

#include <memory>
#include <mutex>

template <typename T>
class SharedValue {
public:
    explicit SharedValue(T initial = T{}) : v_(std::make_shared<const T>(std::move(initial))) {}

    std::shared_ptr<const T> get() const {
        std::lock_guard lock(m_);
        return v_;
    }
    void set(T value) { set(std::make_shared<const T>(std::move(value))); }
    void set(std::shared_ptr<const T> value) {
        std::lock_guard lock(m_);
        v_ = std::move(value);
    }

private:
    mutable std::mutex m_;
    std::shared_ptr<const T> v_;
};
