// Start-up sequence, event loop and shutdown (being assembled).
int main() { return 0; }
