// A program that does nothing: its run time under Wine is the cost of
// starting and ending a process, with or without vellum-run.exe in front.
int main(void) { return 0; }
