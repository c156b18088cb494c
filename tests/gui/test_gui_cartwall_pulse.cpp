// placeholder until the pulse test is written
#include <gtest/gtest.h>
