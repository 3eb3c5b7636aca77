package japp;

public class Uncovered {
    public static int twice(int n) {
        return n < 0 ? 0 : 2 * n;
    }
}
