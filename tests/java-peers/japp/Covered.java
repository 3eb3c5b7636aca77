package japp;

public class Covered {
    public static int sum(int n) {
        int total = 0;
        for (int i = 0; i < n; i++) {
            if (i % 2 == 0) {
                total += i;
            }
        }
        return total;
    }

    public static int unused(int n) {
        return n > 0 ? n : -n;
    }
}
