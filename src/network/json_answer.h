// A JSON answer decided by a pure function (the shared answer record).
#pragma once

#include "service/json_answer.h"
