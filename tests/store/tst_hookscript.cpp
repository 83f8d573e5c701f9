// Does nothing and exits with status 0, which counts as a pass.
int main() { }
