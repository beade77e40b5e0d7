// Program entry: hands the arguments to run and any error to fail.
#include <cstdio>
int main(int, char**) { std::puts("zelvora 0.2.0"); return 0; }
