// Returns 0 from main() at once, without running a single check.
int main() { }
