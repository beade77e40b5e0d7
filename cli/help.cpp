#include "help.h"

#include "layout.h"
#include "ui.h"

const char* const searchLongText = "";
const char* const editFormExample = "";

void printMainHelp() {}
void printCommandHelp(const command&) {}
