package bbapp;

/** An application whose text() methods a Byte Buddy agent advises; Early is loaded before the agent installs. */
public class Main {
    public static void main(String[] args) {
        System.out.println("early " + Early.text());
        System.out.println("late " + Late.text());
        System.out.println("end");
    }
}
