// Conversions between values that the VM and the standard routines share.
#pragma once

#include "script/engine/types.h"

namespace script {

// The script's text of a floating-point number: up to 15 significant digits, "E" exponent.
QString FloatToText(double iValue);
// A value of any kind as text (variants, Format's %s).
QString ValueToText(const Value& iValue);
// A variant converted to a kind; throws TScriptRaise("EConvertError") when it cannot be.
Value VariantTo(const Value& iValue, TK iKind);
// Generic arithmetic and comparison on variants.
Value VariantArith(int iOp, const Value& a, const Value& b);   // 0 + 1 - 2 * 3 / 4 div 5 mod
int VariantCompare(const Value& a, const Value& b);
std::int64_t Narrow(std::int64_t iValue, TWidth iWidth);
// The unqualified C++ class name of an exception ("EMessage").
QString ClassNameOf(const std::exception& iError);

} // namespace script
