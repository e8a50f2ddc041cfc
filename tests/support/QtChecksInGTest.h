/*
 * Routes QtTest's check macros to GoogleTest. Each one is undefined and defined again after QTest
 * has been included, so the order matters: QTest's own definitions must already have been read, or
 * they would replace these. A failed check records the failure at its own file and line, then
 * leaves the enclosing function with a plain return. The checks therefore fit only functions that
 * return no value, and one that fails inside a helper ends the helper while its caller goes on.
 * QCOMPARE gets its verdict from qtCompare, and the PrintTo overloads supply the text of Qt values
 * in the messages.
 */
#pragma once
// QtTest's checks (QVERIFY, QVERIFY2, QCOMPARE, QCOMPARE_EQ and its kin, QFAIL, QSKIP, the exception checks and the
// QTRY_ forms built on them) report to QtTest's own log, which exists only inside QTest::qExec: under GoogleTest a
// failed check would end the test silently, as a pass. This header is put in front of every source file of a test
// program that links QtTest (see tests/CMakeLists.txt), so the checks report to GoogleTest instead, and still end the
// test function as they do there. The data-driven checks (QFETCH, QTEST, QEXPECT_FAIL) have no meaning here and
// fail the build.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTest>

#include <ostream>
#include <type_traits>

// GoogleTest shows values it cannot print as raw bytes; these make a failed comparison of Qt values readable.
inline void PrintTo(const QString& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }
// GoogleTest finds a PrintTo by argument-dependent lookup, so these overloads stay in the global
// namespace beside the Qt types; moved into vosperine::test they would not be found.
inline void PrintTo(const QByteArray& value, std::ostream* out) { *out << '"' << value.toStdString() << '"'; }
inline void PrintTo(const QSize& value, std::ostream* out) { *out << value.width() << 'x' << value.height(); }
inline void PrintTo(const QPoint& value, std::ostream* out) { *out << '(' << value.x() << ", " << value.y() << ')'; }
// Size first, then position: QRect(10, 20, 300, 200) prints as 300x200+10+20, and an x of -5 shows
// as +-5.
inline void PrintTo(const QRect& value, std::ostream* out) {
  *out << value.width() << 'x' << value.height() << '+' << value.x() << '+' << value.y();
}

namespace vosperine::test {

// QCOMPARE's meaning: equal, and for floating-point values equal within Qt's fuzzy bound.
template <typename Actual, typename Expected>
::testing::AssertionResult qtCompare(const char* actualText, const char* expectedText, const Actual& actual,
                                     const Expected& expected) {
  // Chosen at compile time, and only when both sides are floating-point; a double compared with an
  // int takes the exact branch below.
  if constexpr (std::is_floating_point_v<Actual> && std::is_floating_point_v<Expected>) {
    // The fuzzy bound is relative to the smaller value: 0.1 + 0.2 passes against 0.3, but 1e-300
    // fails against 0.0, where the bound shrinks to nothing. Plain equality comes first because
    // two equal infinities differ by NaN and would fail the fuzzy test.
    if (actual == expected || qFuzzyCompare(actual, expected)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "QCOMPARE(" << actualText << ", " << expectedText << ") failed: "
                                         << ::testing::PrintToString(actual) << " is not "
                                         << ::testing::PrintToString(expected);
  } else {
    // Compares with == and words a failure as EXPECT_EQ does. EqHelper lives in GoogleTest's
    // internal namespace, so check this call when GoogleTest is upgraded.
    return ::testing::internal::EqHelper::Compare(actualText, expectedText, actual, expected);
  }
}

}  // namespace vosperine::test

#undef QVERIFY
// The cast also accepts types whose conversion to bool is explicit, such as std::optional or a
// smart pointer. The do/while wrapper makes the check a single statement, so it can stand in an if
// without braces.
#define QVERIFY(statement)                                                    \
  do {                                                                        \
    if (!static_cast<bool>(statement)) {                                      \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY(" #statement ") failed"; \
      return;                                                                 \
    }                                                                         \
  } while (false)

#undef QVERIFY2
// The description is evaluated only when the check fails, so it may be costly, but it must not
// have side effects the test relies on.
#define QVERIFY2(statement, description)                                                          \
  do {                                                                                            \
    if (!static_cast<bool>(statement)) {                                                          \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY2(" #statement ") failed: " << (description); \
      return;                                                                                     \
    }                                                                                             \
  } while (false)

#undef QFAIL
#define QFAIL(message)                               \
  do {                                               \
    ADD_FAILURE_AT(__FILE__, __LINE__) << (message); \
    return;                                          \
  } while (false)

#undef QCOMPARE
// Both arguments are evaluated once, as arguments of qtCompare. The failure is reported here and
// not in qtCompare, because __LINE__ and the return have to belong to the test function. The odd
// variable name keeps clear of names used in the arguments, which are expanded within its own
// initializer.
#define QCOMPARE(actual, expected)                                                                         \
  do {                                                                                                     \
    const ::testing::AssertionResult qt_gtest_result =                                                     \
        ::vosperine::test::qtCompare(#actual, #expected, actual, expected);                                \
    if (!qt_gtest_result) {                                                                                \
      ADD_FAILURE_AT(__FILE__, __LINE__) << qt_gtest_result.message();                                     \
      return;                                                                                              \
    }                                                                                                      \
  } while (false)

// QCOMPARE_EQ, _NE, _LT, _LE, _GT, _GE and their QTRY_ forms.
#undef QCOMPARE_OP_IMPL
// QtTest's comparison macros expand to this one, so replacing it covers them all; opId is unused
// but must stay, as they pass four arguments. The references evaluate each side once and keep
// temporaries alive for the message. There is no fuzzy bound here: QCOMPARE_EQ(0.1 + 0.2, 0.3)
// fails where QCOMPARE passes.
#define QCOMPARE_OP_IMPL(lhs, rhs, op, opId)                                                                 \
  do {                                                                                                       \
    const auto& qt_gtest_lhs = (lhs);                                                                        \
    const auto& qt_gtest_rhs = (rhs);                                                                        \
    if (!(qt_gtest_lhs op qt_gtest_rhs)) {                                                                   \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "QCOMPARE(" #lhs " " #op " " #rhs ") failed: "                   \
                                         << ::testing::PrintToString(qt_gtest_lhs) << " " #op " "            \
                                         << ::testing::PrintToString(qt_gtest_rhs) << " does not hold";      \
      return;                                                                                                \
    }                                                                                                        \
  } while (false)

#undef QSKIP
// GTEST_SKIP returns from the current function by itself; arguments after the first are dropped.
#define QSKIP(statement, ...) GTEST_SKIP() << (statement)

#undef QVERIFY_THROWS_EXCEPTION
// The statement comes last and is variadic, so it may contain commas. An exception of another type
// is not caught here and leaves the test function.
#define QVERIFY_THROWS_EXCEPTION(exceptiontype, ...)                                                          \
  do {                                                                                                        \
    try {                                                                                                     \
      __VA_ARGS__;                                                                                            \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "expected an exception of type " #exceptiontype ", none thrown";  \
      return;                                                                                                 \
    } catch (const exceptiontype&) {                                                                          \
    }                                                                                                         \
  } while (false)

#undef QVERIFY_THROWS_NO_EXCEPTION
// Catches whatever is thrown, so the message cannot tell its type or text.
#define QVERIFY_THROWS_NO_EXCEPTION(...)                                           \
  do {                                                                             \
    try {                                                                          \
      __VA_ARGS__;                                                                 \
    } catch (...) {                                                                \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "an exception was thrown, none expected"; \
      return;                                                                      \
    }                                                                              \
  } while (false)

#undef QVERIFY_EXCEPTION_THROWN
// Takes its arguments in the opposite order, so an expression with a bare comma has to be put in
// parentheses.
#define QVERIFY_EXCEPTION_THROWN(expression, exceptiontype) QVERIFY_THROWS_EXCEPTION(exceptiontype, expression)

#undef QEXPECT_FAIL
// The condition is false whatever the arguments are, so the build stops where the macro is used,
// not where it is defined.
#define QEXPECT_FAIL(dataIndex, comment, mode) \
  static_assert(false && sizeof(comment), "QEXPECT_FAIL has no meaning under GoogleTest")
#undef QFETCH
#define QFETCH(Type, name) static_assert(false && sizeof(Type), "QFETCH has no meaning under GoogleTest")
#undef QFETCH_GLOBAL
#define QFETCH_GLOBAL(Type, name) static_assert(false && sizeof(Type), "QFETCH_GLOBAL has no meaning under GoogleTest")
#undef QTEST
#define QTEST(actual, testElement) static_assert(false && sizeof(actual), "QTEST has no meaning under GoogleTest")
