package modern;

/** An interface with code: a default method. */
interface Shape {
    String name();

    default String describe() {
        return "shape " + name();
    }
}
