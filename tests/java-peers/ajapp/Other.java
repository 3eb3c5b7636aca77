package ajapp;

public class Other {
    public String work() {
        return "done";
    }
}
