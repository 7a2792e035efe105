// SPDX-License-Identifier: MIT
// A reference to something callable, for a call that runs it before it returns: unlike
// std::function it never copies the callable nor allocates (a table change passes two small
// lambdas per record, and a batch makes tens of thousands of changes).
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace engine {

template <typename Signature>
class FunctionRef;

template <typename Result, typename... Args>
class FunctionRef<Result(Args...)>
{
public:
    FunctionRef() noexcept = default;
    FunctionRef(std::nullptr_t) noexcept {}

    // The callable must outlive every call through this reference.
    template <typename Callable,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<Callable>, FunctionRef> &&
                                          std::is_invocable_r_v<Result, Callable &, Args...>>>
    FunctionRef(Callable &&callable) noexcept
        : m_object(const_cast<void *>(static_cast<const void *>(std::addressof(callable)))),
          m_call([](void *object, Args... args) -> Result {
              return (*static_cast<std::remove_reference_t<Callable> *>(object))(std::forward<Args>(args)...);
          })
    {
    }

    explicit operator bool() const noexcept { return m_call != nullptr; }

    Result operator()(Args... args) const { return m_call(m_object, std::forward<Args>(args)...); }

private:
    void *m_object = nullptr;
    Result (*m_call)(void *, Args...) = nullptr;
};

} // namespace engine
