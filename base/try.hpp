#pragma once
// Propagation of errors-as-values: the happy path reads top-down.
#include <expected>
#include <utility>

#define MARLINTH_CONCAT_INNER(a, b) a##b
#define MARLINTH_CONCAT(a, b) MARLINTH_CONCAT_INNER(a, b)

// TRY(var, expr): evaluates expr (a std::expected); on failure returns its
// error unchanged, otherwise binds var to the value.
#define TRY(var, expr)                                                      \
  auto MARLINTH_CONCAT(var, _result) = (expr);                              \
  if (!MARLINTH_CONCAT(var, _result))                                       \
    return std::unexpected(std::move(MARLINTH_CONCAT(var, _result).error())); \
  auto& var = *MARLINTH_CONCAT(var, _result)

// TRY_VOID(expr): for std::expected<void, E>.
#define TRY_VOID(expr)                                                      \
  do {                                                                      \
    auto try_void_result_ = (expr);                                         \
    if (!try_void_result_)                                                  \
      return std::unexpected(std::move(try_void_result_.error()));          \
  } while (0)
