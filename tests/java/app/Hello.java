package app;

import java.util.ArrayList;
import java.util.List;

// A small program that a JVM with the agent must run to its end unchanged.
public class Hello {
    public static void main(String[] args) {
        List<String> words = new ArrayList<String>();
        for (String a : new String[] {"hello", "from", "app"}) {
            words.add(a);
        }
        System.out.println(String.join(" ", words));
    }
}
