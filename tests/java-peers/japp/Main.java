package japp;

/** An application whose coverage JaCoCo's agent records. */
public class Main {
    public static void main(String[] args) {
        System.out.println("covered " + Covered.sum(10) + " " + Uncovered.twice(4));
    }
}
