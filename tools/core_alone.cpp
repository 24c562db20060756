// Links every object of the portable library with nothing of this machine's side; never run.
int main() { return 0; }
