// What an apps operation answers (the shared answer record).
#pragma once

#include "service/json_answer.h"
