// Compiled into every test program that links QtTest: a QtTest check that fails must fail its GoogleTest test, in
// every form (plain, QTRY_ with its waiting loop, the comparison operators), and a check that holds must not.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QString>
#include <QTest>

// Each program names the suite after itself (QtChecksInApp, QtChecksInWidget…), so a run of one program's checks can be chosen.
#define QT_CHECKS_TEST(name) TEST(VOSPERINE_QT_CHECKS_SUITE, name)

namespace {

void failingTryVerify() { QTRY_VERIFY_WITH_TIMEOUT(QString() == QStringLiteral("never"), 20); }
void failingTryCompare() { QTRY_COMPARE_WITH_TIMEOUT(QStringLiteral("now"), QStringLiteral("never"), 20); }
void failingTryGreater() { QTRY_COMPARE_GT_WITH_TIMEOUT(1, 2, 20); }
void failingVerify() { QVERIFY(1 + 1 == 3); }
void failingVerify2() { QVERIFY2(1 + 1 == 3, "arithmetic"); }
void failingCompare() { QCOMPARE(QStringLiteral("Ann"), QStringLiteral("A…")); }
void failingCompareDouble() { QCOMPARE(0.5, 0.25); }
void failingCompareEq() { QCOMPARE_EQ(2, 3); }
void failingFail() { QFAIL("stop here"); }

bool reachedAfterTheCheck = false;
void checkThenContinue() {
  QVERIFY(false);
  reachedAfterTheCheck = true;
}

void holdingChecks() {
  QTRY_VERIFY_WITH_TIMEOUT(true, 20);
  QTRY_COMPARE_WITH_TIMEOUT(QStringLiteral("a"), QStringLiteral("a"), 20);
  QVERIFY(true);
  QCOMPARE(0.1 + 0.2, 0.3);
  QCOMPARE_LE(2, 3);
}

QT_CHECKS_TEST(AFailingCheckOfAnyKindFailsItsTest) {
  EXPECT_NONFATAL_FAILURE(failingTryVerify(), "QVERIFY(");
  EXPECT_NONFATAL_FAILURE(failingTryCompare(), "never");
  EXPECT_NONFATAL_FAILURE(failingTryGreater(), "does not hold");
  EXPECT_NONFATAL_FAILURE(failingVerify(), "1 + 1 == 3");
  EXPECT_NONFATAL_FAILURE(failingVerify2(), "arithmetic");
  EXPECT_NONFATAL_FAILURE(failingCompare(), "A…");
  EXPECT_NONFATAL_FAILURE(failingCompareDouble(), "0.25");
  EXPECT_NONFATAL_FAILURE(failingCompareEq(), "does not hold");
  EXPECT_NONFATAL_FAILURE(failingFail(), "stop here");
}

QT_CHECKS_TEST(AFailingCheckEndsTheTestFunctionAndAHoldingOneDoesNot) {
  EXPECT_NONFATAL_FAILURE(checkThenContinue(), "QVERIFY(false)");
  EXPECT_FALSE(reachedAfterTheCheck);
  holdingChecks();
}

}  // namespace
