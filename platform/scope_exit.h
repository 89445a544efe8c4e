#pragma once
// The one guard for "do this when the scope is left": TScopeExit runs its
// callable on every exit, by return or by exception, unless Dismiss() was
// called first. SetForScope builds on it for the common case of a field that
// takes a value for the length of a call and gets its old one back.
#include <utility>

namespace qv {

template <typename F> class TScopeExit {
  public:
    explicit TScopeExit(F onExit) : FOnExit(std::move(onExit)) {}
    ~TScopeExit() {
        if (FActive)
            FOnExit();
    }
    TScopeExit(const TScopeExit&) = delete;
    TScopeExit& operator=(const TScopeExit&) = delete;

    // The scope ended as planned: nothing is to be run.
    void Dismiss() { FActive = false; }

  private:
    F FOnExit;
    bool FActive = true;
};

// Puts a saved value back into its field.
template <typename T> struct TPutBack {
    T& Field;
    T Saved;
    void operator()() { Field = std::move(Saved); }
};

template <typename T> using TScopedValue = TScopeExit<TPutBack<T>>;

// Gives Field the Value until the returned guard goes, then the value it had.
template <typename T, typename V> [[nodiscard]] TScopedValue<T> SetForScope(T& field, V&& value) {
    return TScopedValue<T>(TPutBack<T>{field, std::exchange(field, std::forward<V>(value))});
}

} // namespace qv
