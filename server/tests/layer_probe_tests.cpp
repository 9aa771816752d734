// Built only by the layering check: a library must not see the helpers of its own tests, so this
// file must fail to compile.
#include "server/model/tests/model_test_env.h"
