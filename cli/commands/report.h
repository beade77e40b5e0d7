// zelvora report (report.cpp): its registration.
#pragma once

#include "framework/command.h"

command reportCommand();
