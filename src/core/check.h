// Internal checks: a failed condition is reported through the device's
// "Program Error!" report with its source text, file and line, and the caller
// then keeps within its limits (cuts, skips or refuses).
#pragma once

#define LT_CHECK(dev, expr) \
    (static_cast<bool>(expr) ? true : ((dev).report_error(#expr, __FILE__, __LINE__), false))
