package modern;

record Point(int x, int y) {
}
