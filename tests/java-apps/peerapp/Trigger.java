package peerapp;

/** The class whose load has one agent's transformer load another class. */
public class Trigger {
    public String text() {
        return "ORIGINAL";
    }
}
