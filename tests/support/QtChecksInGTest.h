#pragma once
// QtTest's checks (QVERIFY, QVERIFY2, QCOMPARE, QFAIL, and the QTRY_ forms built on them) report to QtTest's own
// log, which exists only inside QTest::qExec: under GoogleTest a failed check would end the test silently, as a
// pass. Included after <QTest>, they report to GoogleTest instead, and still end the test function as they do there.
#include <gtest/gtest.h>

#include <QTest>

#undef QVERIFY
#define QVERIFY(statement)                                                    \
  do {                                                                        \
    if (!static_cast<bool>(statement)) {                                      \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY(" #statement ") failed"; \
      return;                                                                 \
    }                                                                         \
  } while (false)

#undef QVERIFY2
#define QVERIFY2(statement, description)                                                          \
  do {                                                                                            \
    if (!static_cast<bool>(statement)) {                                                          \
      ADD_FAILURE_AT(__FILE__, __LINE__) << "QVERIFY2(" #statement ") failed: " << (description); \
      return;                                                                                     \
    }                                                                                             \
  } while (false)

#undef QFAIL
#define QFAIL(message)                                 \
  do {                                                 \
    ADD_FAILURE_AT(__FILE__, __LINE__) << (message);   \
    return;                                            \
  } while (false)

#undef QCOMPARE
#define QCOMPARE(actual, expected)                                                                        \
  do {                                                                                                    \
    const ::testing::AssertionResult qt_gtest_result =                                                    \
        ::testing::internal::EqHelper::Compare(#actual, #expected, actual, expected);                     \
    if (!qt_gtest_result) {                                                                               \
      ADD_FAILURE_AT(__FILE__, __LINE__) << qt_gtest_result.message();                                    \
      return;                                                                                             \
    }                                                                                                     \
  } while (false)
