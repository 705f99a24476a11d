/*
 * Checks the name each tarn error code maps to, how GetErrorMessage fits that name into a caller's
 * buffer, and that thrown derived exceptions keep their code and fields when caught through the
 * base.
 */
#include <gtest/gtest.h>

#include <string>

#include "protocols/exceptions.h"

namespace ferrow::test {
namespace {

// Codes 101 through 112 each have a name. 113, 100 and -1, just outside or below that range, fall
// back to "Undefined Error!".
TEST(TarnErrors, EveryCodeHasItsName) {
  const std::pair<int, const char*> names[] = {
      {101, "TARN_ERROR_ABORT"},        {102, "TARN_ERROR_TIMEOUT"},      {103, "TARN_ERROR_FILEUNAVAILABLE"},
      {104, "TARN_ERROR_PERMISSIONDENIED"}, {105, "TARN_ERROR_UNKNOWN"},  {106, "TARN_ERROR_SHUTDOWN"},
      {107, "TARN_ERROR_NOTREADY"},     {108, "TARN_ERROR_USERFAIL"},     {109, "TARN_ERROR_PASSWORDFAIL"},
      {110, "TARN_ERROR_BINDFAIL"},     {111, "TARN_ERROR_FILECREATE"},   {112, "TARN_ERROR_REFUSED"},
      {113, "Undefined Error!"},        {-1, "Undefined Error!"},         {100, "Undefined Error!"}};
  for (const auto& [code, name] : names) EXPECT_STREQ(GetTarnErrorName(code), name) << code;
}

TEST(TarnErrors, MessageFitsTheCallersBuffer) {
  char buffer[64];
  CTarnException(TARN_ERROR_UNKNOWN, nullptr, false).GetErrorMessage(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "TARN_ERROR_UNKNOWN");
  // Eight bytes hold seven characters plus the terminator, so the name is cut to "TARN_ER" and is
  // still terminated.
  char small[8];
  CTarnException(TARN_ERROR_UNKNOWN, nullptr, false).GetErrorMessage(small, sizeof small);
  EXPECT_STREQ(small, "TARN_ER");
  // A default-constructed exception gives the fallback text.
  CTarnException().GetErrorMessage(buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Undefined Error!");
}

TEST(TarnErrors, DerivedExceptionsKeepTheirCodeWhenCaughtAsTheBase) {
  try {
    throw CTarnTransferException(TARN_ERROR_TIMEOUT, nullptr, true);
  } catch (const CTarnException& error) {
    EXPECT_EQ(error.GetErrorCode(), TARN_ERROR_TIMEOUT);
  }
  try {
    throw CTarnRedirectException(nullptr, "/new", true);
  } catch (const CTarnException& error) {
    EXPECT_EQ(error.GetErrorCode(), TARN_ERROR_REDIRECT);
    // The catch by base reference keeps the dynamic type, so the cast back succeeds and the
    // location is intact.
    EXPECT_EQ(dynamic_cast<const CTarnRedirectException&>(error).m_strLocation, "/new");
  }
}

}  // namespace
}  // namespace ferrow::test
