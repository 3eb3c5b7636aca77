package attachapp;

import java.io.BufferedReader;
import java.io.InputStreamReader;

/**
 * Runs until something attaches: calls Early, says "ready" and its process
 * id, waits for a line
 * on its standard input, then calls Early again and Late for the first time.
 */
public class Main {
    public static void main(String[] args) throws Exception {
        System.out.println("before " + Early.text());
        System.out.println("ready " + ProcessHandle.current().pid());
        System.out.flush();
        new BufferedReader(new InputStreamReader(System.in)).readLine();
        System.out.println("early " + Early.text());
        System.out.println("late " + Late.text());
        System.out.println("end");
    }
}
