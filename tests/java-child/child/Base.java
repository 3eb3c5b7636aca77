package child;

/** The superclass that the child classes' methods declare as their result. */
public class Base {
    public String name() {
        return "base";
    }
}
