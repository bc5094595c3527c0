// Linked with the whole of one room and what it links to, and nothing else: a call from that
// room to a room above it is left undefined, and the build fails.
int main() {
  return 0;
}
